#include "platform/internet_settings.h"

#include <cstdlib>
#include <exception>

#include "platform/registry.h"

namespace platform::internet_settings {

std::string proxyServerOf(const std::string& proxyUrl) {
    std::string rest = proxyUrl;
    if (const auto scheme = rest.find("://"); scheme != std::string::npos) rest.erase(0, scheme + 3);
    if (const auto path = rest.find('/'); path != std::string::npos) rest.erase(path);
    if (const auto at = rest.rfind('@'); at != std::string::npos) rest.erase(0, at + 1);
    return rest;
}

bool fillFromEnvironment() noexcept {
    const char* value = std::getenv("https_proxy");
    if (!value || !*value) value = std::getenv("HTTPS_PROXY");
    const std::string server = value ? proxyServerOf(value) : std::string();
    using registry::Hive;
    using registry::Value;
    using registry::ValueType;
    try {
        if (!server.empty())
            registry::writeValue(Hive::CurrentUser, kKey, "ProxyServer", Value{ValueType::String, server, 0});
        registry::writeValue(Hive::CurrentUser, kKey, "ProxyEnable", Value{ValueType::DWord, {}, server.empty() ? 0u : 1u});
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<std::string> enabledProxyServer() {
    using registry::Hive;
    const auto enable = registry::readValue(Hive::CurrentUser, kKey, "ProxyEnable");
    if (!enable || enable->type != registry::ValueType::DWord || enable->dword == 0) return std::nullopt;
    const auto server = registry::readValue(Hive::CurrentUser, kKey, "ProxyServer");
    const bool text = server && (server->type == registry::ValueType::String ||
                                 server->type == registry::ValueType::ExpandString);
    return text ? server->text : std::string();
}

}  // namespace platform::internet_settings
