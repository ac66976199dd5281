/*
 * Gathers processor, system, remote-session, UAC and memory facts from the platform readers and
 * the registry, then turns them into log lines. EnvironmentLines works only from the facts it is
 * given and calls no platform reader.
 */
#include "scanner/core/environment_lines.h"

namespace scanner {

namespace {

constexpr const char* kSystemPolicies = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

}  // namespace

EnvironmentFacts ReadEnvironmentFacts() {
    EnvironmentFacts facts;
    facts.processor = platform::processorName();
    facts.os = platform::osDescription();
    facts.remoteSession = platform::isRemoteSession();
    facts.enableLua = platform::registry::readValue(platform::registry::Hive::LocalMachine, kSystemPolicies,
                                                    "EnableLUA");
    facts.memory = platform::memoryStatus();
    return facts;
}

std::optional<std::string> UacLine(const std::optional<platform::registry::Value>& enableLua) {
    // A value of any type other than DWord counts as unavailable, the same as a missing key.
    if (!enableLua || enableLua->type != platform::registry::ValueType::DWord) return "UAC unavailable.";
    switch (enableLua->dword) {
    case 0: return "UAC disabled.";
    case 1: return "UAC enabled.";
    // Any other number, such as 2, yields no UAC line at all.
    default: return std::nullopt;
    }
}

std::vector<std::string> EnvironmentLines(const EnvironmentFacts& facts) {
    // Processor and system are always the first two lines, even when empty.
    std::vector<std::string> lines{facts.processor, facts.os};
    if (facts.remoteSession) lines.emplace_back("Running under Terminal Services.");
    if (auto uac = UacLine(facts.enableLua)) lines.push_back(std::move(*uac));
    lines.push_back("Memory load: " + std::to_string(facts.memory.memoryLoad) + "%");
    // Divided by 1048576, so 8589934592 bytes is reported as 8192Mb.
    lines.push_back("Physical memory: " + std::to_string(facts.memory.totalPhysical / 1048576) + "Mb");
    return lines;
}

}  // namespace scanner
