#include "platform/internet_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/registry.h"
#include "tests/support/sandbox.h"

namespace {

using namespace platform::internet_settings;
using platform::registry::Hive;
using platform::registry::Value;
using platform::registry::ValueType;

// Sets or clears an environment variable for one test.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) previous_ = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedVariable() { previous_.empty() ? unsetenv(name_) : setenv(name_, previous_.c_str(), 1); }

private:
    const char* name_;
    std::string previous_;
};

TEST(InternetSettings, ProxyServerOfAUrlKeepsOnlyHostAndPort) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://proxy.lan:3128/", "proxy.lan:3128"},
        {"http://user:secret@proxy.lan:3128", "proxy.lan:3128"},
        {"proxy.lan:8080", "proxy.lan:8080"},
        {"https://[::1]:3128/path", "[::1]:3128"},
        {"", ""},
    };
    for (const auto& [url, server] : cases) EXPECT_EQ(proxyServerOf(url), server) << url;
}

TEST(InternetSettings, TheKeyFollowsTheEnvironment) {
    testing_support::Sandbox sandbox;
    ScopedVariable upper("HTTPS_PROXY", "http://fallback:1");
    {
        ScopedVariable lower("https_proxy", "http://u:p@proxy.lan:3128/");
        ASSERT_TRUE(fillFromEnvironment());
        EXPECT_EQ(enabledProxyServer(), "proxy.lan:3128");
    }
    {
        ScopedVariable lower("https_proxy", nullptr);
        ASSERT_TRUE(fillFromEnvironment());
        EXPECT_EQ(enabledProxyServer(), "fallback:1");
    }
    ScopedVariable lower("https_proxy", nullptr);
    ScopedVariable none("HTTPS_PROXY", nullptr);
    ASSERT_TRUE(fillFromEnvironment());
    const auto enable = platform::registry::readValue(Hive::CurrentUser, kKey, "proxyenable");
    ASSERT_TRUE(enable);
    EXPECT_EQ(enable->type, ValueType::DWord);
    EXPECT_EQ(enable->dword, 0u);
    EXPECT_EQ(enabledProxyServer(), std::nullopt);
}

TEST(InternetSettings, AMissingOrNonIntegerEnableMeansNoProxy) {
    testing_support::Sandbox sandbox;
    EXPECT_EQ(enabledProxyServer(), std::nullopt);  // no key at all
    platform::registry::writeValue(Hive::CurrentUser, kKey, "ProxyServer", {ValueType::String, "proxy.lan:3128", 0});
    EXPECT_EQ(enabledProxyServer(), std::nullopt);  // no ProxyEnable
    platform::registry::writeValue(Hive::CurrentUser, kKey, "ProxyEnable", {ValueType::String, "1", 0});
    EXPECT_EQ(enabledProxyServer(), std::nullopt);
    platform::registry::writeValue(Hive::CurrentUser, kKey, "ProxyEnable", {ValueType::DWord, "", 1});
    EXPECT_EQ(enabledProxyServer(), "proxy.lan:3128");
    platform::registry::deleteValue(Hive::CurrentUser, kKey, "ProxyServer");
    EXPECT_EQ(enabledProxyServer(), "");
}

}  // namespace
