// A command-line run over crafted archives that hide the EICAR test file
// from a strict reader (tests/data/zip/make_fixtures.py) finds it in each.
#include <algorithm>
#include <filesystem>

#include "scanner/core/scan_worker.h"
#include "tests/scanner/core/engine_fixtures.h"
#include "tests/support/eicar.h"

namespace {

using engine_test::md5Of;

using testing_support::kEicar;

class HiddenArchiveTest : public engine_test::EngineTest {};

TEST_F(HiddenArchiveTest, EachCraftedArchiveIsReportedInfected) {
    // The row of the shipped signature list.
    openDatabases({{md5Of(kEicar), "Virus", "DOS", "EICAR-Test-File", "A"}}, {});
    options.heuristics = false;
    scanner::ScanJob job;
    job.cmdline = true;
    std::vector<std::string> expected;
    for (const auto& item : std::filesystem::directory_iterator(testing_support::testDataDir() / "zip")) {
        if (item.path().extension() != ".zip") continue;
        // Copied, as the folder name holds no ".zip" for the archive step to see.
        const auto path = file("scan/" + item.path().filename().string(), testing_support::readFile(item.path()));
        job.scanlist.push_back(path);
        expected.push_back("row " + path + " | Infected: Virus.DOS.EICAR-Test-File.A");
    }
    ASSERT_GE(job.scanlist.size(), 13u);

    scanner::ScanWorker worker(malware(), whitelist(), sink, options);
    ASSERT_TRUE(worker.start(job));
    worker.wait();
    auto rows = sink.with("row");
    std::ranges::sort(rows);
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());  // two members of one archive give two rows
    std::ranges::sort(expected);
    EXPECT_EQ(rows, expected);
}

}  // namespace
