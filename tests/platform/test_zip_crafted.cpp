// Crafted archives that hide a member from a strict reader while common
// extractors deliver it (made by tests/data/zip/make_fixtures.py).
#include <gtest/gtest.h>

#include <QStringList>

#include <string>

#include "platform/zip_archive.h"
#include "tests/support/eicar.h"
#include "tests/support/external_tool.h"
#include "tests/support/sandbox.h"

namespace zip = platform::zip;
namespace fs = std::filesystem;
using testing_support::qpath;
using testing_support::runTool;
using testing_support::testDataDir;

namespace {

constexpr std::uint64_t kMemberLimit = 15'728'639;
using testing_support::kEicar;

// Each name is a fixture base name that fixture() turns into a path, and it also becomes the test
// suffix through the name generator below, so names must stay valid test-name characters.
const char* const kFixtures[] = {
    "shared_header",           "offset_inside_member",      "zip64_marker_without_field", "short_zip64_field",
    "wrong_disk_number",       "count_too_high",            "huge_compressed_size",       "bad_zip64_end_record",
    "encrypted_flag_local_only", "two_end_records",         "comment_past_end",           "declared_size_too_small",
    "declared_size_too_large", "wrapped_entry_count",     "zip64_field_past_its_block", "zip64_field_too_short",
};

// For example, "two_end_records" maps to testDataDir()/zip/two_end_records.zip.
fs::path fixture(const std::string& name) { return testDataDir() / "zip" / (name + ".zip"); }

// Whether unzip or 7-Zip writes the member eicar.com of the archive as the
// test file (their warnings go to the same output).
bool aPeerExtractsIt(const fs::path& archive) {
    const QStringList unzip = {QStringLiteral("-p"), qpath(archive), QStringLiteral("eicar.com")};
    const QStringList sevenZip = {QStringLiteral("e"), QStringLiteral("-so"), qpath(archive),
                                  QStringLiteral("eicar.com")};
    // The || short-circuits, so 7-Zip runs only when unzip's output lacks the test string;
    // contains is used rather than equality because warnings share that output.
    return runTool(QStringLiteral("unzip"), unzip, archive.parent_path()).output.contains(kEicar) ||
           runTool(QStringLiteral("7z"), sevenZip, archive.parent_path()).output.contains(kEicar);
}

}  // namespace

class ZipCrafted : public testing::TestWithParam<const char*> {};

TEST_P(ZipCrafted, ExtractsWhatCommonExtractorsSee) {
    const fs::path path = fixture(GetParam());
    ASSERT_TRUE(fs::exists(path));
    // EXPECT rather than ASSERT, so our reader is still checked when neither peer delivers the
    // member.
    EXPECT_TRUE(aPeerExtractsIt(path)) << "the fixture hides nothing from common extractors";
    ASSERT_TRUE(zip::isValidArchive(path.string()));
    const zip::Reader reader(path.string());
    bool seen = false;
    // Every entry is extracted; an empty result is skipped, and a single entry matching the test
    // string is enough.
    for (std::size_t i = 0; i < reader.entries().size(); ++i) {
        const auto content = reader.extract(i, kMemberLimit);
        seen = seen || (content && std::string(content->begin(), content->end()) == kEicar);
    }
    EXPECT_TRUE(seen) << "the test file was not extracted";
}

INSTANTIATE_TEST_SUITE_P(Kinds, ZipCrafted, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<const char*>& kind) { return std::string(kind.param); });

TEST(ZipCrafted, AnArchiveStoredLastInAnArchiveIsOneMember) {
    // The inner archive's end record lies in the outer one's last 64 KiB.
    testing_support::Sandbox sandbox;
    sandbox.writeFile("in/a.txt", "inner a");
    sandbox.writeFile("in/b.txt", "inner b");
    sandbox.writeFile("out/first.txt", "outer");
    const auto run = [&](const QStringList& arguments, const fs::path& folder) {
        const auto result = runTool(QStringLiteral("zip"), arguments, folder);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    };
    // Run from in/, so the relative output path puts inner.zip into out/ beside first.txt for the
    // second call.
    run({QStringLiteral("-q"), QStringLiteral("../out/inner.zip"), QStringLiteral("a.txt"), QStringLiteral("b.txt")},
        sandbox.root() / "in");
    // -0 stores inner.zip uncompressed, so its end record appears byte for byte near the outer
    // archive's end, where a reader searching backward could take it for the outer one's.
    run({QStringLiteral("-q"), QStringLiteral("-0"), QStringLiteral("../outer.zip"), QStringLiteral("first.txt"),
         QStringLiteral("inner.zip")},
        sandbox.root() / "out");
    const zip::Reader reader((sandbox.root() / "outer.zip").string());
    // Two entries, first.txt and inner.zip; the inner a.txt and b.txt must not show up as outer
    // members.
    ASSERT_EQ(reader.entries().size(), 2u);
    EXPECT_EQ(reader.entries()[1].name, "inner.zip");
}
