// The downloader against a local HTTPS server: verified TLS, the agent, the
// events, the proxy, the bounds of size and time against hostile answers, and
// that only a complete transfer takes the target name.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <filesystem>

#include "platform/web_copy.h"
#include "tests/support/https_server.h"
#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using testing_support::HttpsServer;
using testing_support::readFile;

// One QCoreApplication for the whole test binary, made on first call and never deleted; argc and
// argv are static because Qt keeps referring to them.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "web-copy-test";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

// What one fetch reported: error texts in order, and the URLs that were not found.
struct Events {
    std::vector<std::string> errors, notFound;
};

class WebCopyTest : public ::testing::Test {
protected:
    // Each test serves a 300003-byte file at /files/data.bin and starts with an empty target
    // folder. The tests join target and a file name by plain concatenation, so target must end in
    // a separator.
    void SetUp() override {
        App();
        sandbox.writeFile("www/files/data.bin", content);
        target = sandbox.dirString("target");
    }

    // Fetches the server's paths into the target folder (each under its own name).
    Events fetch(const HttpsServer& server, const std::vector<std::string>& paths,
                 const std::string& caFile = {}, std::int64_t maxBytes = 0, int deadlineMs = 0) {
        Events events;
        // An empty caFile means the server's own CA; a caller passes one only to make verification
        // fail.
        copy.extraCaFile = caFile.empty() ? server.caFile() : caFile;
        // Both handlers write into this call's events and are replaced on the next fetch, so they
        // must only fire while execute runs below.
        copy.onError = [&](int, const std::string& info) { events.errors.push_back(info); };
        copy.onUrlNotFound = [&](const std::string& url) { events.notFound.push_back(url); };
        // Items are cleared so each fetch downloads only its own paths, all into the same folder
        // with the third field left empty.
        copy.items.clear();
        for (const auto& path : paths)
            copy.items.push_back(
                {QString::fromStdString("https://" + server.host() + path), target, {}, maxBytes, deadlineMs});
        // execute runs every item before returning, so the events can be read right after.
        copy.execute();
        return events;
    }

    // Sorted names of everything in the target folder, so a leftover partial or renamed file shows
    // up in comparisons.
    std::vector<std::string> targetFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(target)) names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    }

    testing_support::Sandbox sandbox;
    std::string target;
    // 300000 bytes plus a marker at the end, so a truncated copy differs from the content.
    std::string content = std::string(300'000, 'x') + "end";
    platform::WebCopy copy;
};

TEST_F(WebCopyTest, FetchesOverVerifiedTlsWithItsAgentAndProgress) {
    HttpsServer server(sandbox.dir("server"), sandbox.dir("www"));
    platform::WebCopyProgress last;
    copy.onProgress = [&](const platform::WebCopyProgress& progress) { last = progress; };
    // The second path has a blank in its query. It lands on the same file name, and the server
    // must log it percent-encoded. Each logged request carries WebCopy after the tab.
    const Events events = fetch(server, {"/files/data.bin", "/files/data.bin?x=a b&c"});
    EXPECT_TRUE(events.errors.empty());
    EXPECT_EQ(readFile(target + "data.bin"), content);
    EXPECT_EQ(targetFiles(), std::vector<std::string>{"data.bin"});
    // The last progress event must report the full size both as received and as total.
    EXPECT_EQ(last.received, static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(last.total, static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"/files/data.bin\tWebCopy",
                                                            "/files/data.bin?x=a%20b&c\tWebCopy"}));
}

TEST_F(WebCopyTest, FailuresKeepTheTargetAsItWasAndAreReported) {
    HttpsServer server(sandbox.dir("server"), sandbox.dir("www"));
    // A prior file sits in the target, and every failure below must leave it as it was.
    sandbox.writeFile("target/data.bin", "previous");

    // Not found: its own event, nothing else.
    Events events = fetch(server, {"/files/missing.bin"});
    EXPECT_EQ(events.notFound, std::vector<std::string>{"https://" + server.host() + "/files/missing.bin"});
    EXPECT_TRUE(events.errors.empty());

    // A certificate from a CA that is not trusted.
    HttpsServer foreign(sandbox.dir("foreign"), sandbox.dir("www"), HttpsServer::Signer::OtherCa);
    events = fetch(foreign, {"/files/data.bin"});
    EXPECT_EQ(events.errors.size(), 1u);
    // A certificate from another CA fails during the handshake, before any request, so the foreign
    // server logs nothing.
    EXPECT_TRUE(foreign.requests().empty());

    // Without the extra CA the test CA is not trusted either.
    events = fetch(server, {"/files/data.bin"}, (sandbox.root() / "no-such.pem").string());
    EXPECT_EQ(events.errors.size(), 1u);

    // An enabled proxy is used: one that does not answer fails the download.
    HttpsServer gone(sandbox.dir("gone"), sandbox.dir("www"));
    gone.stop();
    // The https entry names a stopped server, so every HTTPS download through this proxy fails
    // with one error.
    copy.proxy = "http=127.0.0.1:1;https=" + gone.host();
    events = fetch(server, {"/files/data.bin"});
    EXPECT_EQ(events.errors.size(), 1u);
    // Cleared so that the next case reaches the stopped server directly.
    copy.proxy.clear();

    // The server down.
    events = fetch(gone, {"/files/data.bin"});
    EXPECT_EQ(events.errors.size(), 1u);

    EXPECT_EQ(readFile(target + "data.bin"), "previous");
    EXPECT_EQ(targetFiles(), std::vector<std::string>{"data.bin"});
}

TEST_F(WebCopyTest, CancelKeepsNothingAndSkipsTheRestSilently) {
    HttpsServer server(sandbox.dir("server"), sandbox.dir("www"));
    sandbox.writeFile("www/files/second.bin", "second");
    // Cancelling from the first progress event abandons the first download. The second is never
    // requested, and neither raises an error or not-found event.
    copy.onProgress = [&](const platform::WebCopyProgress&) { copy.cancel(); };
    const Events events = fetch(server, {"/files/data.bin", "/files/second.bin"});
    EXPECT_TRUE(events.errors.empty());
    EXPECT_TRUE(events.notFound.empty());
    EXPECT_TRUE(targetFiles().empty());
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(WebCopyTest, HostileAnswersEndWithinTheirBoundsAndKeepNothing) {
    HttpsServer server(sandbox.dir("server"), sandbox.dir("www"));
    // The inactivity limit for every case: the stall case hits it, while the drip case sends often
    // enough to stay under it but passes its 700 ms deadline.
    copy.transferTimeoutMs = 400;
    struct Case {
        const char* behaviour;
        std::int64_t maxBytes;
        int deadlineMs;
        const char* error;
    };
    const Case cases[] = {
        {"stall", 0, 0, "timed out"},                           // the inactivity limit, not "Operation canceled"
        {"drip 0.1", 0, 700, "timed out"},                      // never idle, but past the whole-transfer deadline
        {"endless", 1 << 20, 0, "stopped: more than 1048576 bytes"},  // streamed, ended at the bound
        {"declared 1073741824", 64 << 10, 0, "stopped: more than 65536 bytes"},  // refused on the declared size
    };
    sandbox.writeFile("target/data.bin", "previous");
    for (const auto& c : cases) {
        // The behaviour text goes beside the served file under the .hostile suffix, for the server
        // to act on; each case overwrites it.
        sandbox.writeFile("www/files/data.bin.hostile", c.behaviour);
        QElapsedTimer clock;
        clock.start();
        const Events events = fetch(server, {"/files/data.bin"}, {}, c.maxBytes, c.deadlineMs);
        // Each case must end well inside 5 seconds with exactly one error naming its cause, and
        // the prior file and folder unchanged.
        EXPECT_LT(clock.elapsed(), 5000) << c.behaviour;
        ASSERT_EQ(events.errors.size(), 1u) << c.behaviour;
        EXPECT_NE(events.errors[0].find(c.error), std::string::npos) << c.behaviour << ": " << events.errors[0];
        EXPECT_EQ(readFile(target + "data.bin"), "previous") << c.behaviour;
        EXPECT_EQ(targetFiles(), std::vector<std::string>{"data.bin"}) << c.behaviour;
    }
}

TEST_F(WebCopyTest, ATransferCutShortFromOutsideIsNotKept) {
    // The application quits while a transfer runs: every event loop ends at once.
    HttpsServer server(sandbox.dir("server"), sandbox.dir("www"));
    sandbox.writeFile("www/files/data.bin.hostile", "drip 0.05");
    sandbox.writeFile("target/data.bin", "previous");
    // Quitting from the first progress event ends exec while execute still runs. The fetch starts
    // from a zero-delay timer so it runs inside exec, and its second item must never be requested.
    copy.onProgress = [](const platform::WebCopyProgress&) { QCoreApplication::exit(0); };
    QTimer::singleShot(0, [&] { fetch(server, {"/files/data.bin", "/files/data.bin"}); });
    QCoreApplication::exec();
    EXPECT_TRUE(copy.cancelled());
    EXPECT_EQ(readFile(target + "data.bin"), "previous");
    EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
