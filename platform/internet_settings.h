#pragma once
// The current user's Internet Settings key of the registry layer, kept in
// step with this platform's proxy setting (https_proxy, else HTTPS_PROXY).
#include <optional>
#include <string>

namespace platform::internet_settings {

inline constexpr const char* kKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// "host:port" of a proxy URL such as "http://user:secret@proxy:3128/"; the
// scheme, credentials and path are left out. Empty for an empty value.
std::string proxyServerOf(const std::string& proxyUrl);

// Writes ProxyEnable (DWORD 1 with ProxyServer, or 0 when no proxy is set)
// into HKCU's Internet Settings key, so that the key always exists. False
// when the hive cannot be written.
bool fillFromEnvironment() noexcept;

// ProxyServer (empty when missing) when ProxyEnable is a non-zero DWORD;
// nullopt when it is 0, missing or not an integer, or the key is missing.
std::optional<std::string> enabledProxyServer();

}  // namespace platform::internet_settings
