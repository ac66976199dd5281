/*
 * Tests how a report is named and written: ".txt" is added only when the last path part has no
 * dot, each row becomes a "name: text" line ending in CR LF, and saving replaces any old file or
 * throws an error naming the path.
 */
#include <gtest/gtest.h>

#include "scanner/core/report_file.h"
#include "tests/support/sandbox.h"

namespace {

using scanner::ReportRow;
using testing_support::readFile;

TEST(ReportFile, TxtIsAppendedOnlyWithoutAnExtensionInTheLastPart) {
    // Dots in folders are ignored; a leading or trailing dot in the last part counts as an
    // extension.
    const std::pair<std::string, std::string> cases[] = {
        {"report", "report.txt"},           {"report.log", "report.log"},     {"/tmp/a.b/report", "/tmp/a.b/report.txt"},
        {"/tmp/a/.hidden", "/tmp/a/.hidden"}, {"/tmp/report.", "/tmp/report."}, {"/tmp/r.txt", "/tmp/r.txt"}};
    for (const auto& [chosen, written] : cases) EXPECT_EQ(scanner::ReportFileName(chosen), written) << chosen;
}

TEST(ReportFile, OneCrLfLinePerRowInListOrderAndNoneForAnEmptyReport) {
    EXPECT_EQ(scanner::ReportText({}), "");
    // A colon inside the name is written as it stands.
    EXPECT_EQ(scanner::ReportText({{"/a/x.exe", "Infected: T.W.A.b"}, {"/z: odd", "Suspicious (Score: 90.00)"}}),
              "/a/x.exe: Infected: T.W.A.b\r\n/z: odd: Suspicious (Score: 90.00)\r\n");
}

TEST(ReportFile, SaveReplacesWithoutQuestionAndAFailureNamesTheFile) {
    testing_support::Sandbox sandbox;
    // The old file is longer than the new report; it must be fully replaced, with no leftover
    // tail.
    sandbox.writeFile("old.txt", "previous report with more text\r\n");
    const std::string chosen = (sandbox.root() / "old").string();
    // SaveReport returns the name it actually wrote.
    EXPECT_EQ(scanner::SaveReport(chosen, {{"/a", "v"}}), chosen + ".txt");
    EXPECT_EQ(readFile(chosen + ".txt"), "/a: v\r\n");

    const std::string bad = (sandbox.root() / "no folder" / "r.txt").string();
    try {
        scanner::SaveReport(bad, {});
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // The error message must contain the full path that could not be written.
        EXPECT_NE(std::string(e.what()).find(bad), std::string::npos);
    }
}

}  // namespace
