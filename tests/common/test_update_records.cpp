/*
 * Checks SplitUpdateLine, which cuts a line into five comma-ended fields and a sig that keeps
 * everything after them. Also checks ApplyUpdateRecord, which adds, changes or removes a malware
 * row found through its sig and reports the outcome. The steps run in order on one database, and
 * each step checks the result and the row count.
 */
#include "common/update_records.h"

#include <gtest/gtest.h>

#include "common/malware_db.h"
#include "tests/support/sandbox.h"

namespace {

using common::UpdateResult;

TEST(SplitUpdateLine, FieldsEndAtTheNextCommaAndSigTakesTheRest) {
    struct Case {
        const char* line;
        common::UpdateRecord expected;
    };
    // Fields are not trimmed, fields that are absent stay empty, and a line without a comma is all
    // sig.
    const Case cases[] = {
        {"+,Virus,DOS,Eicar,A,44D8", {"+", "Virus", "DOS", "Eicar", "A", "44D8"}},
        {"+,Trojan,x", {"+", "Trojan", "", "", "", "x"}},
        {"=,a,b,c,d,e,f,,g", {"=", "a", "b", "c", "d", "e,f,,g"}},
        {"-,,,,,", {"-", "", "", "", "", ""}},
        {" + , a ,b,c,d, sig ", {" + ", " a ", "b", "c", "d", " sig "}},
        {"no comma at all", {"", "", "", "", "", "no comma at all"}},
        {"", {"", "", "", "", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto r = common::SplitUpdateLine(c.line);
        // The whole records are compared through std::tie, so a field written to the wrong member
        // fails.
        const auto& e = c.expected;
        EXPECT_EQ(std::tie(r.op, r.mtype, r.pform, r.name, r.version, r.sig),
                  std::tie(e.op, e.mtype, e.pform, e.name, e.version, e.sig));
    }
}

TEST(ApplyUpdateRecord, AddChangeRemoveThroughTheKeyLookup) {
    testing_support::Sandbox sandbox;
    const std::string file = (sandbox.root() / "malware.abs").string();
    common::MalwareDatabase::create(file, "pw", "1");
    common::MalwareDatabase db(file, "pw", false);

    struct Step {
        const char* line;
        UpdateResult result;
        std::int64_t count;
    };
    // A ten-character sig is ignored and an eleven-character one is added. After that, "=" and "-"
    // on an unknown sig, the unknown op "*" and the op "+ " with a space are all ignored.
    const Step steps[] = {
        {"+,V,P,N,1,0123456789", UpdateResult::Ignored, 0},  // 10 characters
        {"+,V,P,N,1,0123456789a", UpdateResult::Added, 1},
        {"+,X,X,X,X,0123456789A", UpdateResult::Ignored, 1},  // present in another case
        {"=,W,Q,M,2,0123456789A", UpdateResult::Changed, 1},
        {"=,W,Q,M,2,AAAAAAAAAAAA", UpdateResult::Ignored, 1},
        {"-,,,,,BBBBBBBBBBBB", UpdateResult::Ignored, 1},
        {"*,V,P,N,1,CCCCCCCCCCCC", UpdateResult::Ignored, 1},
        {"+ ,V,P,N,1,CCCCCCCCCCCC", UpdateResult::Ignored, 1},
        {"+,V,P,N,1,sig,with,commas", UpdateResult::Added, 2},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.line);
        EXPECT_EQ(ApplyUpdateRecord(db, common::SplitUpdateLine(step.line)), step.result);
        EXPECT_EQ(db.recordCount(), step.count);
    }
    // The change step used an upper-case "A" and still hit the stored lower-case row.
    const auto changed = db.find("0123456789a");
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->sig, "0123456789a");  // "=" keeps the stored sig
    // DetectionName joins type, platform, name and version with dots, all taken from the "=" line.
    EXPECT_EQ(common::DetectionName(*changed), "W.Q.M.2");
    // The sig with commas was stored whole and is found in upper case.
    EXPECT_TRUE(db.find("SIG,WITH,COMMAS"));

    // Removal also finds the row through a sig written in a different case.
    EXPECT_EQ(ApplyUpdateRecord(db, common::SplitUpdateLine("-,,,,,0123456789A")), UpdateResult::Removed);
    EXPECT_FALSE(db.find("0123456789a"));
    EXPECT_EQ(db.recordCount(), 1);
}

}  // namespace
