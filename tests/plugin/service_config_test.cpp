// The online services' addresses and keys: built-in values, the settings file's overrides and
// the content-server variable.
#include "library/service_config.h"
#include "library_test_fixture.h"
#include "support/scoped_environment.h"

#include <gtest/gtest.h>

namespace
{

using Library::ServiceConfig;

class ServiceConfigTest : public zef_test::LibraryFixture
{
protected:
    // Writes the file that load() reads. Each write replaces the previous contents, so each load
    // sees only the latest settings.
    void writeSettings(const juce::String& json) { writeText(ServiceConfig::settingsFile(), json); }

    // The content variable is unset for the whole fixture, so a value in the machine's environment
    // cannot change contentUrl. Tests that set it do so in an inner scope.
    zef_test::ScopedEnvironment noContentVariable{"ZEF_CONTENT_URL", nullptr};
};

juce::String hexOf(const ServiceConfig::PublicKey& key)
{
    // Two lower-case hex digits per byte with no separators; the last argument, 0, asks for no
    // spaces between bytes.
    return juce::String::toHexString(key.data(), static_cast<int>(key.size()), 0);
}

TEST_F(ServiceConfigTest, BuiltInValuesAreSecureAndWellFormed)
{
    const auto config = ServiceConfig::load();
    EXPECT_TRUE(config.siteUrl.startsWith("https://"));
    EXPECT_EQ(config.contentUrl, config.siteUrl + "/content");
    EXPECT_TRUE(config.t3kApiUrl.startsWith("https://"));
    EXPECT_TRUE(config.t3kApiUrl.endsWith("/api/v1"));
    // By default the OAuth address is the API address itself.
    EXPECT_EQ(config.t3kOAuthUrl, config.t3kApiUrl);
    // siteHost equals everything after the scheme, so the built-in site address carries no port
    // and no path.
    EXPECT_EQ(config.siteHost(), config.siteUrl.fromFirstOccurrenceOf("://", false, false));

    // A publishable key: an eight-character prefix and 32 letters, digits and underscores.
    EXPECT_EQ(config.t3kAppKey.length(), 40);
    EXPECT_TRUE(
        config.t3kAppKey.containsOnly("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_"));
    EXPECT_NE(hexOf(config.contentPublicKey), juce::String::repeatedString("00", 32));
}

TEST_F(ServiceConfigTest, SettingsFileOverridesEveryValue)
{
    const juce::String key = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
    // The trailing slash is dropped from siteUrl, contentUrl follows the overridden site, and the
    // mixed-case hex key is read into its 32 bytes.
    writeSettings("{\"siteUrl\": \"http://127.0.0.1:8123/\", \"contentPublicKey\": \"" + key +
                  "\", \"t3kApiUrl\": \"https://t3k.example/api/v1\", \"t3kAppKey\": \"pk_test_x\"}");
    auto config = ServiceConfig::load();
    EXPECT_EQ(config.siteUrl, "http://127.0.0.1:8123");
    // The host leaves out the port.
    EXPECT_EQ(config.siteHost(), "127.0.0.1");
    EXPECT_EQ(config.contentUrl, "http://127.0.0.1:8123/content");
    EXPECT_EQ(hexOf(config.contentPublicKey), key.toLowerCase());
    EXPECT_EQ(config.t3kApiUrl, "https://t3k.example/api/v1");
    EXPECT_EQ(config.t3kOAuthUrl, "https://t3k.example/api/v1");
    EXPECT_EQ(config.t3kAppKey, "pk_test_x");

    // This file replaces the one before it, so siteUrl and t3kApiUrl fall back to the built-in
    // values. The two keys named here take effect, and the OAuth address no longer follows the API
    // one.
    writeSettings(
        "{\"contentUrl\": \"https://cdn.example/c\", \"t3kOAuthUrl\": \"https://auth.example/api/v1\"}");
    config = ServiceConfig::load();
    EXPECT_EQ(config.siteUrl, ServiceConfig::builtIn().siteUrl);
    EXPECT_EQ(config.contentUrl, "https://cdn.example/c");
    EXPECT_EQ(config.t3kApiUrl, ServiceConfig::builtIn().t3kApiUrl);
    EXPECT_EQ(config.t3kOAuthUrl, "https://auth.example/api/v1");
}

TEST_F(ServiceConfigTest, UnacceptableOverridesKeepTheBuiltInValues)
{
    // Each value fails on its own ground: plain http to a host other than the loopback address, a
    // number instead of text, a key far shorter than 32 bytes, an ftp scheme, and an app key with
    // spaces. Each one falls back to its built-in value separately.
    writeSettings("{\"siteUrl\": \"http://example.com\", \"contentUrl\": 5, \"contentPublicKey\": \"abcd\","
                  " \"t3kApiUrl\": \"ftp://x\", \"t3kAppKey\": \"key with spaces\"}");
    const auto config = ServiceConfig::load();
    const auto builtIn = ServiceConfig::builtIn();
    EXPECT_EQ(config.siteUrl, builtIn.siteUrl);
    EXPECT_EQ(config.contentUrl, builtIn.contentUrl);
    EXPECT_EQ(config.contentPublicKey, builtIn.contentPublicKey);
    EXPECT_EQ(config.t3kApiUrl, builtIn.t3kApiUrl);
    EXPECT_EQ(config.t3kAppKey, builtIn.t3kAppKey);

    // A file that is not JSON leaves every value built in.
    writeSettings("not json");
    EXPECT_EQ(ServiceConfig::load().siteUrl, builtIn.siteUrl);
}

TEST_F(ServiceConfigTest, ContentVariableReplacesTheContentBase)
{
    writeSettings("{\"contentUrl\": \"https://cdn.example/c\"}");
    {
        // The variable takes precedence over the settings file and loses its trailing slash.
        zef_test::ScopedEnvironment variable("ZEF_CONTENT_URL", "http://127.0.0.1:9000/x/");
        EXPECT_EQ(ServiceConfig::load().contentUrl, "http://127.0.0.1:9000/x");
    }
    {
        // An empty value counts as unset, so the settings file's address stays.
        zef_test::ScopedEnvironment variable("ZEF_CONTENT_URL", "");
        EXPECT_EQ(ServiceConfig::load().contentUrl, "https://cdn.example/c");
    }
    {
        zef_test::ScopedEnvironment variable("ZEF_CONTENT_URL", "http://10.0.0.1/content");
        EXPECT_EQ(ServiceConfig::load().contentUrl, "https://cdn.example/c");
    }
}

TEST(ServiceConfigUrls, PlainHttpOnlyForTheLoopbackAddress)
{
    const std::pair<const char*, bool> cases[] = {
        {"https://www.example.com", true},
        {"https://www.example.com:8443/content", true},
        {"http://127.0.0.1", true},
        {"http://127.0.0.1:5000/api/v1", true},
        {"http://localhost:5000", false},
        {"http://127.0.0.1.example.com", false},
        {"http://127.0.0.1@evil.example", false},
        {"http://example.com", false},
        {"HTTPS://example.com", false},
        {"https://", false},
        {"https://:443", false},
        {"https://host:port", false},
        {"ftp://example.com", false},
        {"file:///etc/passwd", false},
        {"//example.com", false},
        {"https://example.com/a b", false},
        {"https://example.com/?q=1", false},
        {"", false},
    };
    for (const auto& [url, allowed] : cases)
        EXPECT_EQ(ServiceConfig::isAllowedServiceUrl(url), allowed) << url;
}

} // namespace
