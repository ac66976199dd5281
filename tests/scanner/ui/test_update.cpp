// The Update button against a local HTTPS update server, one for all tests:
// the program update (update.info, the installer, its backup and start) and
// the database update (package, update file, records, version, ts, labels,
// log lines, dialogs), with and without a user, hostile packages, Exit during
// a download, and the real program's "/update" run.
#include <fcntl.h>

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>

#include "common/md5.h"
#include "common/settings.h"
#include "platform/internet_settings.h"
#include "platform/registry.h"
#include "scanner/core/product_info.h"
#include "tests/scanner/ui/window_fixture.h"
#include "tests/support/desktopless_run.h"
#include "tests/support/https_server.h"
#include "tests/support/other_user.h"
#include "tests/support/small_file_system.h"
#include "tests/support/zip_tool.h"

namespace {

namespace fs = std::filesystem;
using testing_support::HttpsServer;
using testing_support::readFile;
using testing_support::WaitFor;
using Lines = std::vector<std::string>;

// The zip password publishPackage uses unless a test passes another; a package under any other
// password is canceled rather than applied (see APackageUnderAnotherPasswordIsNoUpdate).
constexpr const char* kPackagePassword = "Tq#4xLp7@Ka2Vd9F";
// An installer that notes its arguments and folder, then ends.
constexpr const char* kInstaller = "#!/bin/sh\necho \"$@\" \"$(pwd)\" > started.txt\n";

// One HTTPS server and one temporary folder serve every test in the suite. Each test gets its own
// sandbox, a secrets.ini naming the server, and an empty current folder, so a test can check that
// the program writes nothing there.
class UpdateTest : public testing_support::WindowTest {
protected:
    // Runs once per suite. The pid in the folder name keeps two test processes from sharing server
    // files. The server keeps its own files under "server" and serves whatever tests publish under
    // "www".
    static void SetUpTestSuite() {
        testing_support::GuiApp();
        suiteFolder = new fs::path(fs::temp_directory_path() / ("norvask-update-" + std::to_string(::getpid())));
        server = new HttpsServer(*suiteFolder / "server", *suiteFolder / "www");
    }
    // The server is deleted before its folders under suiteFolder go. The error_code overload makes
    // a failed removal end quietly instead of throwing.
    static void TearDownTestSuite() {
        delete server;
        std::error_code ignored;
        fs::remove_all(*suiteFolder, ignored);
        delete suiteFolder;
    }

    // www is emptied so nothing an earlier test published is still served, and the request log
    // starts empty so request counts belong to this test. secrets.ini gets CRLF lines naming the
    // host and CA file. The previous current folder is saved for TearDown to restore.
    void SetUp() override {
        WindowTest::SetUp();
        fs::remove_all(www());
        fs::create_directories(www());
        server->clearRequests();
        sandbox.writeFile("app/secrets.ini",
                          "[hosts]\r\nupdateserver=" + server->host() + "\r\ncafile=" + server->caFile() + "\r\n");
        previousFolder = QDir::currentPath();
        cwd = sandbox.dirString("cwd");
        QDir::setCurrent(QString::fromStdString(cwd));
    }
    void TearDown() override { QDir::setCurrent(previousFolder); }

    // The folder the server serves.
    static fs::path www() { return *suiteFolder / "www"; }
    // Writes in binary mode so CRLF line ends reach the server unchanged, creating any parent
    // folders. Returns the full path so a caller can hash the file it just served.
    static fs::path publish(const std::string& path, const std::string& content) {
        fs::create_directories((www() / path).parent_path());
        std::ofstream(www() / path, std::ios::binary) << content;
        return www() / path;
    }

    // The server offers the installer; update.info names the hash given, else its MD5 hex.
    void publishInstaller(const std::string& content, const std::string& hash = {}) {
        // With no hash given, update.info carries the MD5 hex of the file just written, so the
        // program's check passes. Passing any other text makes it refuse the download.
        const auto file = publish("nvk6update/norvask6_update.exe", content);
        publish("nvk6update/update.info", (hash.empty() ? common::GetFileMD5Hex(file) : hash) + "\r\n");
    }
    // The installed program is the one offered: the program update finds nothing new.
    void programIsCurrent() {
        // The same bytes are served and installed, so the local and remote hashes match and the
        // log says "No new program.".
        publishInstaller(kInstaller);
        sandbox.writeFile("app/norvask6_update.exe", kInstaller);
    }
    // The package the server answers with, holding the update file(s) in zip -P form.
    void publishPackage(const std::vector<std::pair<std::string, std::string>>& files,
                        const std::string& password = kPackagePassword) {
        // Each member is written under sandbox "pack" and zipped into the file the program
        // downloads. The old package is removed first so no member of an earlier package survives
        // into this one.
        std::vector<std::string> names;
        for (const auto& [name, content] : files) {
            sandbox.writeFile("pack/" + name, content);
            names.push_back(name);
        }
        fs::create_directories(www() / "norvask6");
        fs::remove(package());
        testing_support::ZipFiles(sandbox.root() / "pack", names, package(), password);
    }
    // The program requests this path with a dbversion query holding its current database version
    // (see the last check of the first test).
    static fs::path package() { return www() / "norvask6/dbupdate.php"; }

    // The window on its Update tab, as a user reaches the button: the Home
    // tab's browser does not start.
    std::unique_ptr<Tfnorvask> open(std::vector<std::string> arguments = {}) {
        // endProgram is replaced by a counter, so tests count the program's requests to end
        // instead of the program ending.
        auto window = start(std::move(arguments));
        window->PageControl1->setCurrentWidget(window->updatetab);
        window->endProgram = [this] { ++programEnds; };
        return window;
    }
    // A silent run: the window closes itself when the run is over.
    std::unique_ptr<Tfnorvask> runSilently() {
        // Waits up to 30 s for the window to hide itself or to ask for the end. EXPECT rather than
        // ASSERT, so a timeout is reported but the caller still gets the window.
        auto window = open({"/update"});
        EXPECT_TRUE(WaitFor([&] { return !window->isVisible() || programEnds > 0; }, 30000));
        return window;
    }

    // The log texts of category "Update".
    static Lines UpdateLines(const Tfnorvask& window) {
        // Keeps only lines starting "Update>" and drops those 7 characters, so "Update>No new
        // program." becomes "No new program.".
        Lines lines;
        for (const auto& text : LogTexts(window))
            if (text.starts_with("Update>")) lines.push_back(text.substr(7));
        return lines;
    }
    // Opens the application folder's database anew on each call, so it sees what an update wrote
    // since. Returns "none" when the signature has no record.
    std::string record(const std::string& sig) {
        common::MalwareDatabase db(appFolder + "malware.abs", common::DatabasePassword(appFolder), true);
        const auto found = db.find(sig);
        return found ? common::DetectionName(*found) : std::string("none");
    }
    // The instruction text of every task dialog shown so far, in the order shown.
    std::vector<QString> shownInstructions() const {
        std::vector<QString> texts;
        for (const auto& task : dialogs.shownTasks) texts.push_back(task.instruction);
        return texts;
    }
    // Read from the settings on each call, so it reflects what the last run stamped.
    std::int64_t ts() const { return common::Settings(appFolder).ts(); }

    // Created in SetUpTestSuite and deleted in TearDownTestSuite; every test in the suite and in
    // UpdateProgramRunTest shares them.
    static inline fs::path* suiteFolder = nullptr;
    static inline HttpsServer* server = nullptr;
    QString previousFolder;
    std::string cwd;
    // Starts at zero for each test, since every test gets a new fixture object.
    int programEnds = 0;
};

// The log of a program update that finds the installed program current. The empty text after
// "Local hash: " is left for each test to complete with the installed file's hash.
const Lines kProgramCurrent = {"Program update started", "Local hash: " + std::string(), "No Proxy Detected",
                               "No new program.", "Program update complete"};

TEST_F(UpdateTest, TheButtonAppliesThePackageAndShowsTheNewState) {
    // The version "5 & 6" is chosen so that the request checked at the end must percent-encode
    // both a space and an '&'.
    programIsCurrent();
    common::MalwareDatabase(appFolder + "malware.abs", common::DatabasePassword(appFolder), false).setVersion("5 & 6");
    // Trace: the two '+' lines give "Entries added: 2". The '=' line rewrites the first record,
    // which is then found by its lower-case signature. The '-' line removes the second record
    // although it is written in lower case, giving "Entries removed: 1". The line with a
    // 10-character signature adds nothing, so one record stays.
    publishPackage({{"update.7.dat", "7.0\r\n+,Trojan,Linux,Old,a,AAAAAAAAAAAAAAAA\r\n"
                                     "+,Trojan,Linux,New,b,0123456789ABCDEF\r\n"
                                     "=,Worm,Linux,Old,c,aaaaaaaaaaaaaaaa\r\n"
                                     "-,,,,,0123456789abcdef\r\n+,Short,x,y,z,0123456789\r\n"}});
    const auto window = open();
    // Another user's reader: it reads the whole file it opened, which the update never changes.
    const std::string live = appFolder + "malware.abs";
    // Opened before the click so it still holds the old database state afterwards.
    common::MalwareDatabase reader(live, common::DatabasePassword(appFolder), true);
    const std::string content = readFile(live);
    // A raw descriptor is taken before the update to compare bytes afterwards.
    const int opened = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    const std::int64_t before = common::LocalNowSeconds();
    window->checkupdatebutton->click();

    // /proc/self/fd reads the file the descriptor still refers to, whatever now bears the name.
    // Equal bytes show the old file was not written into.
    EXPECT_EQ(readFile("/proc/self/fd/" + std::to_string(opened)), content);
    ::close(opened);
    // The reader keeps its old, empty state until reopenIfChanged sees the change; after that it
    // sees the one remaining record.
    EXPECT_EQ(reader.recordCount(), 0);
    EXPECT_TRUE(reader.reopenIfChanged());
    EXPECT_EQ(reader.recordCount(), 1);
    EXPECT_TRUE(window->database->find("aaaaaaaaaaaaaaaa"));  // the updating scanner's own, at once
    // No write-ahead log, shared memory, journal or ".new" file may stay beside the database.
    for (const char* beside : {"-wal", "-shm", "-journal", ".new"}) EXPECT_FALSE(fs::exists(live + beside)) << beside;

    // Completes "Local hash: " with the installed installer's hash.
    Lines expected = kProgramCurrent;
    expected[1] += common::GetFileMD5Hex(appFolder + "norvask6_update.exe");
    for (const char* line : {"Starting database update", "No Proxy Detected", "Entries added: 2", "Entries removed: 1",
                             "Database update complete"})
        expected.push_back(line);
    EXPECT_EQ(UpdateLines(*window), expected);
    EXPECT_EQ(shownInstructions(), std::vector<QString>{QStringLiteral("T113")});
    EXPECT_EQ(record("aaaaaaaaaaaaaaaa"), "Worm.Linux.Old.c");
    EXPECT_EQ(record("0123456789ABCDEF"), "none");
    EXPECT_EQ(window->dbver2->text(), QStringLiteral("7.0"));
    EXPECT_EQ(window->entries2->text(), QStringLiteral("1"));
    EXPECT_NE(window->lastupdate->text(), QStringLiteral("never"));
    // The stamp must lie between the moment before the click and now, so this click set it.
    EXPECT_GE(ts(), before);
    EXPECT_LE(ts(), common::LocalNowSeconds());
    EXPECT_TRUE(window->checkupdatebutton->isEnabled());
    // The downloaded zip is gone, the current folder stays empty, and a user run releases
    // fdbupdating (a silent run keeps it; see the next test).
    EXPECT_FALSE(fs::exists(appFolder + "dbupdate.zip"));
    EXPECT_TRUE(fs::is_empty(cwd));
    EXPECT_EQ(window->fdbupdating, nullptr);
    EXPECT_TRUE(window->isVisible());
    const Lines requests = server->requests();
    // The first request belongs to the program update, the second to the package.
    ASSERT_EQ(requests.size(), 2u);
    // Shows "5 & 6" sent as 5%20%26%206, so the '&' cannot split the query.
    EXPECT_EQ(requests[1], "/norvask6/dbupdate.php?dbversion=5%20%26%206\tWebCopy");
}

// The package's first line, the version, is empty.
TEST_F(UpdateTest, AnEmptyVersionLineStopsAUserRunButNotASilentOne) {
    programIsCurrent();
    publishPackage({{"update.7.dat", "\r\n+,Trojan,Linux,New,b,0123456789ABCDEF\r\n"}});
    {
        const auto window = open();
        // A user run stops at the empty version: nothing is applied, yet ts and the label still
        // record that a check happened.
        window->checkupdatebuttonClick();
        EXPECT_EQ(UpdateLines(*window).back(), "No database update found");
        EXPECT_EQ(shownInstructions(), std::vector<QString>{QStringLiteral("T112")});
        EXPECT_EQ(record("0123456789ABCDEF"), "none");
        EXPECT_NE(ts(), 0);
        EXPECT_NE(window->lastupdate->text(), QStringLiteral("never"));
        EXPECT_EQ(window->dbver2->text(), QString::fromLatin1(kDatabaseVersion));
        window->close();
    }
    // ts goes back to 0 so the check after the silent run shows that run stamped it.
    common::Settings(appFolder).setTs(0);
    const auto window = runSilently();
    EXPECT_FALSE(window->isVisible());
    // The silent run applies the record anyway, but the empty version leaves the version label
    // unchanged.
    EXPECT_EQ(record("0123456789ABCDEF"), "Trojan.Linux.New.b");
    EXPECT_EQ(window->dbver2->text(), QString::fromLatin1(kDatabaseVersion));
    EXPECT_NE(ts(), 0);
    EXPECT_EQ(window->exitCode(), common::kExitSuccess);
    EXPECT_EQ(shownInstructions().size(), 1u);  // the user run's only
    EXPECT_NE(window->fdbupdating, nullptr);    // stays open until the program ends
}

TEST_F(UpdateTest, APackageUnderAnotherPasswordIsNoUpdate) {
    programIsCurrent();
    // Served under a password other than the program's.
    publishPackage({{"update.7.dat", "7.0\r\n"}}, "not the password");
    const auto window = open();
    window->checkupdatebuttonClick();
    EXPECT_EQ(UpdateLines(*window).back(), "Database update canceled");
    EXPECT_EQ(shownInstructions(), std::vector<QString>{QStringLiteral("T108")});
    // A canceled run leaves ts unstamped, the version unchanged, the button usable and no
    // downloaded zip behind.
    EXPECT_EQ(ts(), 0);
    EXPECT_EQ(window->dbver2->text(), QString::fromLatin1(kDatabaseVersion));
    EXPECT_TRUE(window->checkupdatebutton->isEnabled());
    EXPECT_FALSE(fs::exists(appFolder + "dbupdate.zip"));
}

TEST_F(UpdateTest, OneOfTwoUpdateFilesIsAppliedAndNothingIsLeftForALaterRun) {
    programIsCurrent();
    // Which of the two files is applied is not fixed, so either version is accepted below.
    publishPackage({{"update.1.dat", "v1\r\n+,a,b,c,d,11111111111111\r\n"},
                    {"update.2.dat", "v2\r\n+,a,b,c,d,22222222222222\r\n"}});
    const auto window = open();
    window->checkupdatebuttonClick();
    const std::string first = window->dbver2->text().toStdString();
    EXPECT_TRUE(first == "v1" || first == "v2") << first;

    // Next run: the server's package is gone, and only what a run fetches is applied.
    fs::remove(package());
    // This run gets no package, so it must change nothing. "1" entries shows only one of the two
    // files was ever applied.
    window->checkupdatebuttonClick();
    EXPECT_EQ(window->dbver2->text().toStdString(), first);
    EXPECT_EQ(window->entries2->text(), QStringLiteral("1"));
    const Lines lines = UpdateLines(*window);
    EXPECT_EQ(lines.back(), "Database update canceled");
    // The line before the cancel names the 404 URL, carrying the version the first run applied.
    EXPECT_EQ(lines[lines.size() - 2],
              "URL not found: https://" + server->host() + "/norvask6/dbupdate.php?dbversion=" + first);
    // No "dbupdate" download or folder is left for a later run to apply the other update file
    // from.
    for (const auto& entry : fs::directory_iterator(appFolder)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("dbupdate")) << entry.path();
    }
}

// Every case is a silent run that must end canceled with a failed exit code, keep the five-day-old
// stamp, the installer and the version, and show no dialog.
TEST_F(UpdateTest, ASilentRunThatAppliedNoUpdateFileIsCanceledAndFails) {
    // The same secrets that SetUp writes: server and CA file.
    const std::string served = "[hosts]\r\nupdateserver=" + server->host() + "\r\ncafile=" + server->caFile() + "\r\n";
    const std::string valid = kPackagePassword;
    const std::string replacing =
        "Database update failed: cannot replace " + appFolder + "malware.abs: another program is replacing it";
    // An extra condition a case sets up before its run.
    enum class Also { Nothing, EarlierPackageLeft, ReplacementRunning, NoRoomToUnpack };
    struct Case {
        const char* name;
        std::string secrets;
        std::string package = {};  // the password of the package served
        Also also = Also::Nothing;
        // When empty, the line before the cancel only has to not be a "Database update failed"
        // line.
        std::string failed = {};  // the cause logged before "Database update canceled"
    } const cases[] = {
        {"nothing answers", "[hosts]\r\nupdateserver=127.0.0.1:1\r\n"},
        {"certificate refused", "[hosts]\r\nupdateserver=" + server->host() + "\r\n", {}, Also::EarlierPackageLeft},
        {"no package", served},
        {"no package, one that an earlier run left", served, {}, Also::EarlierPackageLeft},
        {"package does not unpack", served, "other"},
        {"no update server", "[hosts]\r\nupdateserver=Update.TheNorvask.EXAMPLE:443\r\n"},
        {"another replacement runs", served, valid, Also::ReplacementRunning, replacing},
        // The package fits beside the program, its unpacked update file does not.
        {"no room to unpack", served, {}, Also::NoRoomToUnpack,
         "Database update failed: cannot unpack update.7.dat: No space left on device"},
    };
    // 5 × 86,400 = 432,000 seconds before now.
    const std::int64_t fiveDaysAgo = common::LocalNowSeconds() - 5 * 86'400;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases needing a small file system are skipped where one cannot be made.
        if (c.also == Also::NoRoomToUnpack && !testing_support::SmallFileSystem::Available()) continue;
        std::optional<testing_support::SmallFileSystem> small;
        if (c.also == Also::NoRoomToUnpack) {  // the application folder's files on a file system of its own
            // The files are copied out and back because the new file system is made at appFolder,
            // and the program's files must be on it; 16 << 20 is 16 MiB.
            const fs::path files = sandbox.dir("app-files");
            fs::copy(appFolder, files, fs::copy_options::recursive);
            small.emplace(appFolder, 16 << 20);
            fs::copy(files, appFolder, fs::copy_options::recursive);
        }
        // A marker installer: each case checks that it is still there, byte for byte, after the
        // run.
        sandbox.writeFile("app/norvask6_update.exe", "previous installer");
        sandbox.writeFile("app/secrets.ini", c.secrets);
        // With no package served unless a case publishes one, a leftover from an earlier case
        // cannot be fetched.
        fs::remove(package());
        const auto newRecord = [&](const std::string& password) {
            publishPackage({{"update.7.dat", "7.0\r\n+,Trojan,Linux,New,b,0123456789ABCDEF\r\n"}}, password);
        };
        // A valid package is put where an earlier run's download would be while the server has
        // none; it must not be applied.
        if (c.also == Also::EarlierPackageLeft) {
            newRecord(valid);
            fs::rename(package(), appFolder + "dbupdate.zip");
        }
        if (!c.package.empty()) newRecord(c.package);
        if (small) {  // a head record, 4 MiB of comment lines, a tail record
            std::string comments;
            // 32,768 lines of 126 ';' plus CRLF is 32,768 × 128 = 4,194,304 bytes, 4 MiB.
            for (int i = 0; i < 32768; ++i) comments += std::string(126, ';') + "\r\n";
            publishPackage({{"update.7.dat", "7.0\r\n+,Trojan,Linux,New,b,0123456789ABCDEF\r\n" + comments +
                                                 "+,Trojan,Linux,Tail,b,FEDCBA9876543210\r\n"}});
            // The space is used up before the run; Free below gives it back.
            small->Fill(1 << 20);
        }
        // Holds a replacement of the database open for the whole silent run.
        std::optional<common::MalwareDatabaseReplacement> running;
        if (c.also == Also::ReplacementRunning)
            running.emplace(appFolder + "malware.abs", common::DatabasePassword(appFolder));
        // A stamp five days old that a failed run must leave as it is.
        common::Settings(appFolder).setTs(fiveDaysAgo);
        // The recorder outlives the loop's cases, so it is cleared for each one.
        dialogs.shownTasks.clear();
        std::unique_ptr<Tfnorvask> window = runSilently();
        // Released right after the run so the next case is not blocked.
        running.reset();
        EXPECT_FALSE(window->isVisible());
        const Lines lines = UpdateLines(*window);
        EXPECT_EQ(lines.back(), "Database update canceled");
        if (!c.failed.empty()) {
            EXPECT_EQ(lines[lines.size() - 2], c.failed);
        } else {
            // The streamed text shows which line was there if the check fails.
            EXPECT_FALSE(lines[lines.size() - 2].starts_with("Database update failed")) << lines[lines.size() - 2];
        }
        EXPECT_EQ(record("0123456789ABCDEF"), "none");
        EXPECT_EQ(std::ranges::count(lines, "Database update complete"), 0);
        EXPECT_EQ(window->exitCode(), common::kExitFailed);
        EXPECT_EQ(ts(), fiveDaysAgo);
        EXPECT_EQ(window->dbver2->text(), QString::fromLatin1(kDatabaseVersion));
        EXPECT_EQ(readFile(appFolder + "norvask6_update.exe"), "previous installer");
        // The program half runs as before when a server is configured.
        const std::string local = common::GetFileMD5Hex(appFolder + "norvask6_update.exe");
        // The program half logs its bad update once when a server is configured, and not at all
        // for the EXAMPLE host, which counts as no server.
        EXPECT_EQ(std::ranges::count(lines, "Bad update. Local: " + local + " Remote: no update found"),
                  c.secrets.find("EXAMPLE") == std::string::npos ? 1 : 0);
        // A silent run shows no dialog even when it fails.
        EXPECT_TRUE(dialogs.shownTasks.empty());
        // The window closes itself; it does not ask for the program to end.
        EXPECT_EQ(programEnds, 0);
        if (small) {  // with room, the same package applies both records
            small->Free();
            // The same package, with room on the file system, must now succeed.
            window = runSilently();
            EXPECT_EQ(window->exitCode(), common::kExitSuccess);
            EXPECT_EQ(record("0123456789ABCDEF"), "Trojan.Linux.New.b");
            EXPECT_EQ(record("FEDCBA9876543210"), "Trojan.Linux.Tail.b");
            window.reset();
        }
    }
    // A user's run says why.
    sandbox.writeFile("app/secrets.ini", served);
    const common::MalwareDatabaseReplacement running(appFolder + "malware.abs", common::DatabasePassword(appFolder));
    const auto window = open();
    window->checkupdatebuttonClick();
    EXPECT_EQ(shownInstructions().back().toStdString(), replacing);
    EXPECT_TRUE(window->checkupdatebutton->isEnabled());
}

TEST_F(UpdateTest, AnEnabledProxyIsLoggedAndUsedForBothHalves) {
    programIsCurrent();
    publishPackage({{"update.7.dat", "7.0\r\n"}});
    // Port 1 on loopback is expected to refuse connections, so a run through the proxy cannot
    // reach the server.
    const std::string proxy = "127.0.0.1:1";  // refuses every connection
    using namespace platform::registry;
    // The proxy is turned on and named in the current user's internet settings, which the program
    // reads before each half.
    writeValue(Hive::CurrentUser, platform::internet_settings::kKey, "ProxyEnable", {ValueType::DWord, "", 1});
    writeValue(Hive::CurrentUser, platform::internet_settings::kKey, "ProxyServer", {ValueType::String, proxy, 0});
    const auto window = open();
    window->checkupdatebuttonClick();
    const Lines lines = UpdateLines(*window);
    // Each half logs "Proxy Detected" and the proxy once, hence two of each.
    EXPECT_EQ(std::ranges::count(lines, "Proxy Detected"), 2);
    EXPECT_EQ(std::ranges::count(lines, proxy), 2);
    EXPECT_TRUE(server->requests().empty());  // everything went to the proxy, which is down
    EXPECT_EQ(lines.back(), "Database update canceled");
}

TEST_F(UpdateTest, AVerifiedInstallerIsStartedAndTheProgramEnds) {
    // No installer is installed locally, so the served one counts as new.
    publishInstaller(kInstaller);
    const auto window = open();
    window->checkupdatebuttonClick();
    // A verified installer is started and the program asks once to end.
    EXPECT_EQ(programEnds, 1);
    // The script writes its arguments and working folder, so started.txt shows "/verysilent" and
    // that it ran in the application folder.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(appFolder + "started.txt"); }, 10000));
    EXPECT_TRUE(WaitFor([&] { return readFile(appFolder + "started.txt") == "/verysilent " +
                                         fs::canonical(appFolder).string() + "\n"; }));
    const Lines lines = UpdateLines(*window);
    const std::string hash = common::GetFileMD5Hex(appFolder + "norvask6_update.exe");
    // "Local hash: " is empty because no installer was installed yet.
    EXPECT_EQ(lines, (Lines{"Program update started", "Local hash: ", "No Proxy Detected", "Getting new program.",
                            "New Local hash: " + hash}));
    // One dialog, with the title, instruction and content checked below.
    ASSERT_EQ(dialogs.shownTasks.size(), 1u);
    EXPECT_EQ(dialogs.shownTasks[0].title, QStringLiteral("T107"));
    EXPECT_EQ(dialogs.shownTasks[0].instruction, QStringLiteral("T109"));
    EXPECT_EQ(dialogs.shownTasks[0].content, QStringLiteral("T110"));
    EXPECT_TRUE(window->isEnabled());
}

TEST_F(UpdateTest, ABadInstallerIsRejectedAndThePreviousOnePutBack) {
    // A marker installer that must be restored after the refusal.
    sandbox.writeFile("app/norvask6_update.exe", "previous installer");
    const std::string previous = common::GetFileMD5Hex(appFolder + "norvask6_update.exe");
    // The right hash, but in lower case: never equal.
    const auto file = publish("nvk6update/norvask6_update.exe", kInstaller);
    // The served file's MD5 hex, lower-cased, becomes the hash update.info names.
    const std::string lower = QString::fromStdString(common::GetFileMD5Hex(file)).toLower().toStdString();
    publishInstaller(kInstaller, lower);
    publishPackage({{"update.7.dat", "7.0\r\n"}});
    const auto window = open();
    window->checkupdatebuttonClick();
    // Not started, and the program does not ask to end; the previous installer is back.
    EXPECT_EQ(programEnds, 0);
    EXPECT_EQ(readFile(appFolder + "norvask6_update.exe"), "previous installer");
    EXPECT_FALSE(fs::exists(appFolder + "started.txt"));
    const Lines lines = UpdateLines(*window);
    const std::string fetched = common::GetFileMD5Hex(file);
    // The bad update is logged with the fetched file's hash and the remote text as given.
    const auto bad = std::ranges::find(lines, "Bad update. Local: " + fetched + " Remote: " + lower);
    ASSERT_NE(bad, lines.end());
    // The program half completes after the refusal, and the database half still runs to
    // completion.
    EXPECT_EQ(*(bad + 1), "Program update complete");
    EXPECT_EQ(lines.back(), "Database update complete");
    EXPECT_EQ(lines[1], "Local hash: " + previous);
    // The first dialog is a warning about the refusal.
    ASSERT_EQ(dialogs.shownTasks.size(), 2u);
    EXPECT_EQ(dialogs.shownTasks[0].instruction, QStringLiteral("T108"));
    EXPECT_EQ(dialogs.shownTasks[0].icon, scanner::TaskIcon::Warning);
    EXPECT_EQ(window->dbver2->text(), QStringLiteral("7.0"));
}

TEST_F(UpdateTest, ARefusedInstallerWithoutAPreviousOneDoesNotStay) {
    // A 32-digit hex text that does not match the served file's hash.
    publishInstaller(kInstaller, "0123456789ABCDEF0123456789ABCDEF");
    publishPackage({{"update.7.dat", "7.0\r\n"}});
    const auto window = open();
    window->checkupdatebuttonClick();
    // With no earlier installer to restore, the refused download is not kept.
    EXPECT_FALSE(fs::exists(appFolder + "norvask6_update.exe"));
    EXPECT_EQ(programEnds, 0);
    EXPECT_EQ(UpdateLines(*window).back(), "Database update complete");
}

TEST_F(UpdateTest, WithoutAConfiguredServerUpdateSaysSoAndLeavesTsAlone) {
    // The EXAMPLE host counts as no update server.
    sandbox.writeFile("app/secrets.ini", "[hosts]\r\nupdateserver=Update.TheNorvask.EXAMPLE:443\r\n");
    const auto window = open();
    window->checkupdatebuttonClick();
    // Only this line is logged, no request reaches the server, and ts stays 0.
    EXPECT_EQ(UpdateLines(*window), Lines{"No update server is configured."});
    EXPECT_EQ(shownInstructions(), std::vector<QString>{QStringLiteral("No update server is configured.")});
    EXPECT_EQ(dialogs.shownTasks.front().title, QStringLiteral("The Norvask 2010"));
    EXPECT_EQ(ts(), 0);
    EXPECT_TRUE(window->checkupdatebutton->isEnabled());
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(UpdateTest, APackageWritesOnlyIntoItsOwnFolderAndALargeUpdateFileIsApplied) {
    programIsCurrent();
    // Run from the application folder, where a planted update file and the
    // package's members would replace the programs' own files.
    QDir::setCurrent(QString::fromStdString(appFolder));
    sandbox.writeFile("app/secrets.ini", readFile(appFolder + "secrets.ini"));
    const std::string secrets = readFile(appFolder + "secrets.ini");
    // A planted update file the run must neither apply nor delete; the version must come out as
    // 16.0.
    sandbox.writeFile("app/update.9.dat", "9.0\r\n");
    // At most "/tmp/nvk" plus five digits. The member is zipped under an equally long name of
    // 'a's, then renamed to this path.
    const std::string outside = "/tmp/nvk" + std::to_string(::getpid() % 100000);
    // One line of 16 << 20 = 16,777,216 'x' bytes after the record.
    const std::string large = "16.0\r\n+,Trojan,Linux,Big,a,0123456789ABCDEF\r\n" + std::string(16 << 20, 'x') + "\r\n";
    publishPackage({{"update.16.dat", large},
                    {"ostrivelgui", "#!/bin/sh\n"},
                    {"secrets.ini", "[hosts]\r\nupdateserver=evil\r\n"},
                    {"climb", "up"},
                    {std::string(outside.size(), 'a'), "absolute"}});
    // Renamed inside the zip to climb into the parent folder.
    testing_support::RenameMember(package(), "climb", "../cl");
    testing_support::RenameMember(package(), std::string(outside.size(), 'a'), outside);
    // Another user's unpack folder of an earlier version stands in no run's way.
    const std::string earlier = sandbox.dirString("app/dbupdate");
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(earlier.c_str(), testing_support::kNobody, testing_support::kNobody), 0);
    }
    fs::permissions(earlier, fs::perms::owner_all);

    const auto window = open();
    window->checkupdatebuttonClick();
    // The large file is applied despite its size.
    EXPECT_EQ(window->dbver2->text(), QStringLiteral("16.0"));
    EXPECT_EQ(record("0123456789ABCDEF"), "Trojan.Linux.Big.a");
    // None of the package's other members may replace or create anything outside its unpack
    // folder.
    EXPECT_EQ(readFile(appFolder + "secrets.ini"), secrets);
    EXPECT_FALSE(fs::exists(appFolder + "ostrivelgui"));
    EXPECT_FALSE(fs::exists(sandbox.root() / "cl"));
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_EQ(readFile(appFolder + "update.9.dat"), "9.0\r\n");  // not the program's to take
    Lines left;
    for (const auto& entry : fs::directory_iterator(appFolder))
        if (entry.path().filename().string().starts_with("dbupdate")) left.push_back(entry.path().filename().string());
    // Only the earlier folder remains: no download and no second unpack folder.
    EXPECT_EQ(left, Lines{"dbupdate"});
}

// The command line's update cut short by Exit or a termination signal fails.
TEST_F(UpdateTest, ExitOrASignalDuringAnyDownloadEndsTheRunAsFailedAndKeepsTheLastGoodFiles) {
    // Each phase stalls one download, then ends the run by Exit or by SIGTERM.
    struct Phase {
        const char* stalled;  // the served file that stalls
        bool newInstaller;
        bool signal;  // else Exit
    };
    // A signal last: it ends every event loop of the test's application from then on.
    for (const auto& [stalled, newInstaller, signal] : {Phase{"nvk6update/update.info", false, false},
                                                        Phase{"nvk6update/norvask6_update.exe", true, false},
                                                        Phase{"norvask6/dbupdate.php", false, true}}) {
        // Each phase publishes a current installer, then a new one if it stalls the installer
        // download.
        programIsCurrent();
        if (newInstaller) publishInstaller(std::string(kInstaller) + "# new\n");
        publishPackage({{"update.7.dat", "7.0\r\n"}});
        // The ".hostile" file beside a served path marks that path as the one that stalls; it is
        // removed at the end of the phase.
        publish(std::string(stalled) + ".hostile", "stall");
        const std::string updateInfo = readFile(www() / "nvk6update/update.info");
        // A copy of update.info that must survive the cut-short run unchanged.
        sandbox.writeFile("app/update.info", updateInfo);
        const auto window = open({"/update"});
        window->clshow->stop();  // the run is started here
        bool disabledMeanwhile = false;
        // After 300 ms, while a download stalls, a second click must do nothing before Exit or the
        // signal ends the run.
        QTimer::singleShot(300, window.get(), [&] {
            disabledMeanwhile = !window->checkupdatebutton->isEnabled();
            window->checkupdatebuttonClick();  // one update at a time: nothing nests
            if (signal)
                window->endBySignal(SIGTERM);
            else
                window->Exit1Click();
        });
        QElapsedTimer clock;
        clock.start();
        // Returns only when the run ends; under 3 s shows the stall was cut short rather than
        // waited out.
        window->checkupdatebuttonClick();
        EXPECT_LT(clock.elapsed(), 3000) << stalled;
        EXPECT_TRUE(disabledMeanwhile) << stalled;
        EXPECT_FALSE(window->isVisible()) << stalled;
        const Lines lines = UpdateLines(*window);
        EXPECT_EQ(std::ranges::count(lines, "Program update started"), 1) << stalled;
        EXPECT_EQ(std::ranges::count(lines, "Database update complete"), 0) << stalled;
        // The log's last line records the run as not completed.
        EXPECT_TRUE(readFile(logFile()).ends_with("Update>Update did not complete.\r\n")) << stalled;
        EXPECT_EQ(window->exitCode(), common::kExitFailed) << stalled;
        EXPECT_EQ(ts(), 0) << stalled;
        // The last good update.info, installer and database version stay, and no zip is left.
        EXPECT_EQ(readFile(appFolder + "update.info"), updateInfo) << stalled;
        EXPECT_EQ(readFile(appFolder + "norvask6_update.exe"), kInstaller) << stalled;
        EXPECT_FALSE(fs::exists(appFolder + "dbupdate.zip")) << stalled;
        EXPECT_EQ(window->dbver2->text(), QString::fromLatin1(kDatabaseVersion)) << stalled;
        EXPECT_EQ(programEnds, 0);
        // Removed so the next phase stalls a different file.
        fs::remove(www() / (std::string(stalled) + ".hostile"));
    }
}

// The real program, run with "/update" from its own folder without a
// display, as a cron job runs it.
class UpdateProgramRunTest : public UpdateTest {
protected:
    // The built program is copied into the application folder so it runs from its own folder.
    void SetUp() override {
        UpdateTest::SetUp();
        fs::copy_file(testing_support::appBuildDir() / "norvask6", appFolder + "norvask6");
    }
    // Runs the copied program without a display and returns only its exit code.
    int runUpdate() {
        return testing_support::RunWithoutDisplay(appFolder + "norvask6", {QStringLiteral("/update")}, appFolder)
            .exitCode;
    }
};

TEST_F(UpdateProgramRunTest, AppliesThePackageAndEndsThenStartsAVerifiedInstaller) {
    programIsCurrent();
    publishPackage({{"update.9.dat", "9.0\r\n+,Trojan,Linux,New,b,0123456789ABCDEF\r\n"}});
    // First run: the package is applied, the version and ts are set, and the log records
    // completion.
    ASSERT_EQ(runUpdate(), 0);
    EXPECT_EQ(record("0123456789ABCDEF"), "Trojan.Linux.New.b");
    EXPECT_EQ(common::MalwareDatabase(appFolder + "malware.abs", common::DatabasePassword(appFolder), true).version(),
              "9.0");
    EXPECT_NE(ts(), 0);
    EXPECT_NE(readFile(appFolder + "norvask.log").find("Update>Database update complete"), std::string::npos);

    // Nothing to fetch: the run fails and the stamp stays.
    fs::remove(package());
    const std::int64_t stamped = ts();
    // Second run: no package, so the run fails and the stamp stays.
    EXPECT_EQ(runUpdate(), common::kExitFailed);
    EXPECT_EQ(ts(), stamped);

    // One added line changes the hash, so the third run fetches this installer and starts it with
    // "/verysilent".
    publishInstaller(std::string(kInstaller) + "# new\n");
    ASSERT_EQ(runUpdate(), 0);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(appFolder + "started.txt"); }, 10000));
    EXPECT_TRUE(readFile(appFolder + "started.txt").starts_with("/verysilent "));
}

}  // namespace
