/*
 * Checks that UacLine turns an optional registry value into an optional UAC status line, and that
 * EnvironmentLines turns EnvironmentFacts into status lines in a fixed order, dropping any line
 * whose fact gives nothing.
 */
#include <gtest/gtest.h>

#include "scanner/core/environment_lines.h"

namespace {

using platform::registry::Value;
using platform::registry::ValueType;

// Only a DWord yields a UAC state. 0 means disabled and 1 means enabled. Any other integer gives
// no line at all, while a missing value or a string value (even "1") reads as unavailable.
TEST(EnvironmentLines, UacStateFollowsTheIntegerValue) {
    const std::pair<std::optional<Value>, std::optional<std::string>> cases[] = {
        {std::nullopt, "UAC unavailable."},
        {Value{ValueType::DWord, "", 0}, "UAC disabled."},
        {Value{ValueType::DWord, "", 1}, "UAC enabled."},
        {Value{ValueType::DWord, "", 2}, std::nullopt},
        {Value{ValueType::String, "1", 0}, "UAC unavailable."}};
    for (const auto& [value, line] : cases) EXPECT_EQ(scanner::UacLine(value), line);
}

TEST(EnvironmentLines, LinesInOrderWithMemoryInWholeMebibytes) {
    scanner::EnvironmentFacts facts;
    facts.processor = "Some CPU";
    facts.os = "Linux  64-bit";
    facts.remoteSession = true;
    facts.enableLua = Value{ValueType::DWord, "", 1};
    // 16 * 1024 MiB plus 1048575 bytes is one byte short of 16385 MiB, so the expected "16384Mb"
    // shows that the total is rounded down to whole mebibytes.
    facts.memory = {37, 16ull * 1024 * 1048576 + 1048575};
    EXPECT_EQ(scanner::EnvironmentLines(facts),
              (std::vector<std::string>{"Some CPU", "Linux  64-bit", "Running under Terminal Services.",
                                        "UAC enabled.", "Memory load: 37%", "Physical memory: 16384Mb"}));
    facts.remoteSession = false;
    facts.enableLua = Value{ValueType::DWord, "", 7};
    // Four lines remain: processor, system, memory load and physical memory. The Terminal Services
    // line goes with the flag, and a UAC value of 7 gives no line.
    EXPECT_EQ(scanner::EnvironmentLines(facts).size(), 4u);
}

}  // namespace
