/*
 * Builds the service addresses and the content-signing key from built-in defaults, then lets a
 * small JSON settings file and an environment variable override them. load reads the file (skipped
 * when missing or over 64 KiB) and the variable, and hands both to fromSettings. fromSettings
 * starts from builtIn and applies each override only after isAllowedServiceUrl or the key checks
 * accept it. Derived bases follow their parents: the content base follows the site, and the OAuth
 * base follows the API, unless each has its own override.
 */
#include "library/service_config.h"

#include "library/library_folders.h"
#include "library/library_io.h"

#include <cstdlib>
#include <iostream>

namespace Library
{
namespace
{

// The site's real host is set at release; packs and the index are signed for this public key.
constexpr const char* defaultSiteUrl = "https://www.zefrig.com";
constexpr const char* defaultPublicKeyHex =
    "a70f95b3dbc9c6b1c3545209e2c254afd967c7935065fbcc8feea97d98195cbb";
constexpr const char* defaultT3kApiUrl = "https://www.tone3000.com/api/v1";
constexpr const char* defaultT3kAppKey = "t3t_ubb_DfM1d2BJDF7hCc50SwfmJwziqdyd2dgP";

// A settings file larger than this is not a hand-written configuration and is not read.
constexpr juce::int64 maxSettingsFileBytes = 64 * 1024;

// Needs exactly 64 hex digits for the 32-byte key; each pair of digits becomes one byte, the first
// pair going to key[0]. The whole string is checked before any byte is written, so a rejected
// string leaves key untouched.
bool parsePublicKey(const juce::String& hex, ServiceConfig::PublicKey& key)
{
    if (hex.length() != static_cast<int>(2 * ServiceConfig::publicKeyBytes) ||
        !hex.containsOnly("0123456789abcdefABCDEF"))
        return false;
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(
            hex.substring(static_cast<int>(2 * i), static_cast<int>(2 * i + 2)).getHexValue32());
    return true;
}

// Strips every trailing slash ("base//" becomes "base"), so a later join such as + "/content"
// never doubles the slash.
juce::String withoutTrailingSlashes(juce::String url)
{
    while (url.endsWithChar('/'))
        url = url.dropLastCharacters(1);
    return url;
}

// Allows up to 128 ASCII letters, digits and underscores; an empty key also passes.
bool isAcceptableAppKey(const juce::String& key)
{
    return key.length() <= 128 &&
           key.containsOnly("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
}

void warnIgnored(const char* key)
{
    std::cerr << "service_config.json: ignoring an unacceptable value for \"" << key << "\"\n";
}

// Takes the address under the key when the object has an acceptable one. Returns true when it did.
bool overrideUrl(const juce::var& settings, const char* key, juce::String& target)
{
    // A settings value that is not an object, or has no such key, leaves the target alone
    // silently; only a present but unacceptable value is reported.
    const auto* object = settings.getDynamicObject();
    if (object == nullptr || !object->hasProperty(key))
        return false;
    const auto value = object->getProperty(key);
    if (!value.isString() || !ServiceConfig::isAllowedServiceUrl(value.toString()))
    {
        warnIgnored(key);
        return false;
    }
    target = withoutTrailingSlashes(value.toString());
    return true;
}

} // namespace

ServiceConfig ServiceConfig::builtIn()
{
    ServiceConfig config;
    config.siteUrl = defaultSiteUrl;
    config.contentUrl = config.siteUrl + "/content";
    // On failure parsePublicKey leaves the zero-filled key; the assertion reports that in debug
    // builds.
    [[maybe_unused]] const bool parsed = parsePublicKey(defaultPublicKeyHex, config.contentPublicKey);
    jassert(parsed);
    config.t3kApiUrl = defaultT3kApiUrl;
    config.t3kOAuthUrl = config.t3kApiUrl;
    config.t3kAppKey = defaultT3kAppKey;
    return config;
}

ServiceConfig ServiceConfig::fromSettings(const juce::var& settings, const juce::String& contentUrlOverride)
{
    auto config = builtIn();
    // Order matters: siteUrl is applied before contentUrl, so an explicit contentUrl still beats
    // the one derived from the site. t3kApiUrl and t3kOAuthUrl work the same way.
    if (overrideUrl(settings, "siteUrl", config.siteUrl))
        config.contentUrl = config.siteUrl + "/content";
    overrideUrl(settings, "contentUrl", config.contentUrl);
    if (overrideUrl(settings, "t3kApiUrl", config.t3kApiUrl))
        config.t3kOAuthUrl = config.t3kApiUrl;
    overrideUrl(settings, "t3kOAuthUrl", config.t3kOAuthUrl);

    if (const auto* object = settings.getDynamicObject())
    {
        if (object->hasProperty("contentPublicKey"))
        {
            const auto value = object->getProperty("contentPublicKey");
            PublicKey key{};
            // A rejected key keeps the built-in one rather than clearing it.
            if (value.isString() && parsePublicKey(value.toString(), key))
                config.contentPublicKey = key;
            else
                warnIgnored("contentPublicKey");
        }
        if (object->hasProperty("t3kAppKey"))
        {
            const auto value = object->getProperty("t3kAppKey");
            if (value.isString() && isAcceptableAppKey(value.toString()))
                config.t3kAppKey = value.toString();
            else
                warnIgnored("t3kAppKey");
        }
    }

    // Applied last, so the environment's base beats both the file's contentUrl and the one derived
    // from siteUrl.
    if (contentUrlOverride.isNotEmpty())
    {
        if (isAllowedServiceUrl(contentUrlOverride))
            config.contentUrl = withoutTrailingSlashes(contentUrlOverride);
        else
            std::cerr << "ZEF_CONTENT_URL: ignoring an address that is neither https nor http to 127.0.0.1\n";
    }
    return config;
}

ServiceConfig ServiceConfig::load()
{
    juce::var settings;
    const auto file = settingsFile();
    // A missing or oversized file leaves settings void; fromSettings then finds no object and
    // returns the built-in values.
    if (file.existsAsFile() && file.getSize() <= maxSettingsFileBytes)
        settings = readJsonFile(file);

    juce::String contentOverride;
    if (const char* value = std::getenv("ZEF_CONTENT_URL"))
        contentOverride = juce::String::fromUTF8(value);
    return fromSettings(settings, contentOverride);
}

juce::File ServiceConfig::settingsFile()
{
    return appDataFolder().getChildFile("service_config.json");
}

bool ServiceConfig::isAllowedServiceUrl(const juce::String& url)
{
    // Characters that could split a request line or hide the real host are never part of a base.
    if (url.containsAnyOf(" \t\r\n\\@") || url.containsAnyOf("?#"))
        return false;

    juce::String rest;
    bool secure = false;
    if (url.startsWith("https://"))
    {
        rest = url.substring(8);
        secure = true;
    }
    else if (url.startsWith("http://"))
        rest = url.substring(7);
    else
        return false;

    const auto authority = rest.upToFirstOccurrenceOf("/", false, false);
    const auto host = authority.upToFirstOccurrenceOf(":", false, false);
    if (host.isEmpty())
        return false;
    if (authority.containsChar(':'))
    {
        const auto port = authority.fromFirstOccurrenceOf(":", false, false);
        // An empty port (as in "h:") or one with a non-digit is refused.
        if (port.isEmpty() || !port.containsOnly("0123456789") || port.length() > 5)
            return false;
    }
    return secure || host == "127.0.0.1";
}

juce::String ServiceConfig::siteHost() const
{
    const auto rest = siteUrl.fromFirstOccurrenceOf("://", false, false);
    return rest.upToFirstOccurrenceOf("/", false, false).upToFirstOccurrenceOf(":", false, false);
}

} // namespace Library
