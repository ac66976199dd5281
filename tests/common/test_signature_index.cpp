/*
 * Checks that SignatureIndex gives the same answer as MalwareDatabase::find, and that it sees rows
 * added after it was built. The fixture creates a new database in a Sandbox holding one hex digest
 * and one signature that is not a digest.
 */
#include "common/signature_index.h"

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

namespace {

constexpr const char* kPassword = "Test Pass 9";

// The row is staged field by field after append() and stored by post().
void addSignature(common::MalwareDatabase& db, const std::string& sig, const std::string& name) {
    db.infoTable().append();
    db.infoTable().setField("sig", sig);
    db.infoTable().setField("name", name);
    db.infoTable().post();
}

class SignatureIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        common::MalwareDatabase::create(file, kPassword, "1");
        db = std::make_unique<common::MalwareDatabase>(file, kPassword, false);
        addSignature(*db, "44d88612fea8a8f36de82e1278abb02f", "eicar");
        addSignature(*db, "Not-A-Digest", "text");
    }

    testing_support::Sandbox sandbox;
    std::string file = (sandbox.root() / "malware.abs").string();
    std::unique_ptr<common::MalwareDatabase> db;
};

TEST_F(SignatureIndexTest, AnswersAsTheDatabaseLookup) {
    common::SignatureIndex index(*db);
    // The keys differ in case, in the last digit, by a trailing space, by being empty and by one
    // missing digit. Whatever db->find returns for a key, the index must return too.
    for (const std::string key : {"44D88612FEA8A8F36DE82E1278ABB02F", "44d88612fea8a8f36de82e1278abb02f",
                                  "44D88612FEA8A8F36DE82E1278ABB02E", "not-a-digest", "NOT-A-DIGEST", "Not-A-Digest ",
                                  "", "44D88612FEA8A8F36DE82E1278ABB02"}) {
        const auto expected = db->find(key);
        const auto found = index.find(key);
        ASSERT_EQ(found.has_value(), expected.has_value()) << key;
        if (found) {
            EXPECT_EQ(found->name, expected->name) << key;
        }
    }
    // The non-digest signature is found even though it is stored as "Not-A-Digest", so the lookup
    // ignores case here as well.
    EXPECT_TRUE(index.find("not-a-digest"));
}

TEST_F(SignatureIndexTest, ChangesOfThisProcessApplyAtOnce) {
    common::SignatureIndex index(*db);
    const std::string mine = "0123456789ABCDEF0123456789ABCDEF";
    const std::string theirs = "FEDCBA9876543210FEDCBA9876543210";
    EXPECT_FALSE(index.find(mine));
    // The row goes in through the connection the index was built on, and the index is not rebuilt.
    addSignature(*db, mine, "mine");
    EXPECT_TRUE(index.find(mine));

    // An update through another connection of this process.
    common::MalwareDatabase other(file, kPassword, false);
    // This row is posted by a second connection in the same process, and the index finds it at the
    // next lookup.
    addSignature(other, theirs, "theirs");
    const auto found = index.find(theirs);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "theirs");
}

}  // namespace
