#pragma once
// The environment that start-up writes to the session log.
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/system_info.h"

namespace scanner {

struct EnvironmentFacts {
    std::string processor;
    std::string os;
    bool remoteSession = false;
    // EnableLUA of the system policies; nullopt when the key or value is missing.
    std::optional<platform::registry::Value> enableLua;
    platform::MemoryStatus memory;
};

// Reads the facts from the platform's readers and the registry.
EnvironmentFacts ReadEnvironmentFacts();

// "UAC disabled." for 0, "UAC enabled." for 1, "UAC unavailable." when the
// value is missing or no integer; no line for any other number.
std::optional<std::string> UacLine(const std::optional<platform::registry::Value>& enableLua);

// The processor, the system, the remote-session note, the UAC state and the
// memory load and size, in this order.
std::vector<std::string> EnvironmentLines(const EnvironmentFacts& facts);

}  // namespace scanner
