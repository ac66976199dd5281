#include "common/log_escape.h"

#include <gtest/gtest.h>

namespace {

TEST(LogEscape, OneTextGivesOneLineAndReadsBackUnchanged) {
    const struct {
        std::string raw, escaped;
    } cases[] = {
        {"plain /path ä", "plain /path ä"},
        {"a\\b", "a\\\\b"},
        {"a\\nb", "a\\\\nb"},  // a backslash before "n" is no line break
        {"\r\n\t", "\\r\\n\\t"},
        {std::string("\x1B[2J\x7F", 5) + std::string(1, '\0'), "\\x1B[2J\\x7F\\x00"},
        {"x\xC2\x85y\xE2\x80\xA8z", "x\\u0085y\\u2028z"},
        {"\x85 \xC2\xA0", "\x85 \xC2\xA0"},  // a lone byte and other characters stay
    };
    for (const auto& c : cases) {
        EXPECT_EQ(common::EscapeLogText(c.raw), c.escaped) << c.escaped;
        EXPECT_EQ(common::UnescapeLogText(c.escaped), c.raw) << c.escaped;
    }
    // Texts written before the escaping: unknown sequences stay as they are.
    for (const std::string old : {"C:\\dir\\x.exe", "\\x41", "\\x4", "\\u00", "end\\"})
        EXPECT_EQ(common::UnescapeLogText(old), old);
}

}  // namespace
