#pragma once

#include <juce_core/juce_core.h>

#include <array>

// Addresses and keys of the online services. Built-in defaults; "service_config.json" in the
// settings root overrides any of them, and ZEF_CONTENT_URL replaces the content server's base.
// Plain values; load() reads the file on each call and may run on any thread.
namespace Library
{

class ServiceConfig
{
public:
    static constexpr size_t publicKeyBytes = 32;
    using PublicKey = std::array<unsigned char, publicKeyBytes>;

    // The product's web site: scheme and host (and port), no trailing slash.
    juce::String siteUrl;
    // Base of the content index and the pedal files, no trailing slash.
    juce::String contentUrl;
    // Ed25519 key that signs content packs and the content index.
    PublicKey contentPublicKey{};
    // TONE3000 API base (its path ends in "/api/v1") and the base of its OAuth endpoints.
    juce::String t3kApiUrl;
    juce::String t3kOAuthUrl;
    // The publishable application key that names this program to TONE3000 as an OAuth client.
    juce::String t3kAppKey;

    // The values built into the program.
    [[nodiscard]] static ServiceConfig builtIn();

    // The built-in values with the settings file's overrides and ZEF_CONTENT_URL applied.
    [[nodiscard]] static ServiceConfig load();

    // The built-in values with the overrides of a parsed settings object and, when it is not
    // empty, a content base that replaces every other. Values that are not acceptable (a wrong
    // type, an address that is neither https nor http to 127.0.0.1, a key that is not 64 hex
    // digits) are ignored with one line on standard error. Without its own override the content
    // base follows the site ("/content" below it) and the OAuth base follows the API base.
    [[nodiscard]] static ServiceConfig fromSettings(const juce::var& settings,
                                                    const juce::String& contentUrlOverride);

    // root/"service_config.json".
    [[nodiscard]] static juce::File settingsFile();

    // True for an absolute https address with a host, or a plain http address whose host is
    // 127.0.0.1 (the only place tests may talk to).
    [[nodiscard]] static bool isAllowedServiceUrl(const juce::String& url);

    // The site's host name, as shown in connection messages.
    [[nodiscard]] juce::String siteHost() const;
};

} // namespace Library
