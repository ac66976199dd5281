// The Home tab's browser with real pages from local servers, help, the About
// tab, the credits dialog and the message hook.
#include <QCheckBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QUrl>
#include <QWebEnginePage>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "common/messages.h"
#include "common/settings.h"
#include "scanner/ui/clickable_label.h"
#include "scanner/ui/fcredits.h"
#include "scanner/ui/web_browser.h"
#include "tests/scanner/ui/window_fixture.h"
#include "tests/support/https_server.h"

namespace {

namespace fs = std::filesystem;
using testing_support::HttpsServer;
using testing_support::WaitFor;

// One limit for every wait on the web engine: page loads, the asynchronous HTML fetch and the
// external opens that follow a click. Engine start-up and the TLS handshake with the local servers
// are slower than plain widget waits.
constexpr int kPageTimeoutMs = 30000;

// The servers and the browser's home folder, whose certificate store trusts
// the test CA, shared by all tests of this program. The home is set before
// the first browser starts and removed at the end.
class BrowserWorld : public ::testing::Environment {
public:
    // Runs once, before any test of the program. The servers start before certutil because the
    // store must import the trusted server's CA file. The pid in the folder name keeps concurrent
    // runs of this program apart.
    void SetUp() override {
        testing_support::GuiApp();
        root_ = fs::temp_directory_path() / ("norvask-browser-" + std::to_string(getpid()));
        const fs::path pages = root_ / "www";
        fs::create_directories(pages / "norvask6");
        // Each anchor is one case for the link filter, and its id is what click() targets: the
        // exact changelog path, the same path in other letter case, the path with a query, another
        // page, a target='_blank' link and a script window.open that returns false so the anchor's
        // own '#' never navigates.
        write(pages / "norvask6/news_retail.html",
              "<html><body><p id='news'>News of the day</p>"
              "<a id='changelog' href='/norvask6/changelog.html'>changes</a>"
              "<a id='upper' href='/norvask6/Changelog.html'>Changes</a>"
              "<a id='query' href='/norvask6/changelog.html?x=1'>changes</a>"
              "<a id='other' href='/norvask6/other.html'>other</a>"
              "<a id='blank' target='_blank' href='/norvask6/blank.html'>new window</a>"
              "<a id='popup' href='#' onclick=\"window.open('/norvask6/popup.html'); return false;\">popup</a>"
              "</body></html>");
        // The iframe lets a test check that sub-frame loads go through the same filter as
        // top-level navigation.
        write(pages / "norvask6/changelog.html",
              "<html><body><p id='log'>Changes</p><iframe src='/frame.html'></iframe></body></html>");
        write(pages / "frame.html", "<html><body>frame</body></html>");
        write(pages / "disabled.html", "<html><body>plain</body></html>");

        // All three servers serve the same pages folder. `trusted` is signed by the CA that goes
        // into the store. `untrusted` uses another CA, so the browser accepts it only when that CA
        // comes through the cafile setting. `plain` speaks HTTP without TLS.
        trusted = std::make_unique<HttpsServer>(root_ / "trusted", pages);
        untrusted = std::make_unique<HttpsServer>(root_ / "untrusted", pages, HttpsServer::Signer::OtherCa);
        plain = std::make_unique<HttpsServer>(root_ / "plain", pages, HttpsServer::Signer::PlainHttp);

        const fs::path home = root_ / "home";
        // The "sql:" prefix selects the NSS SQLite database format for the per-user store under
        // the home folder.
        const std::string store = "sql:" + (home / ".pki/nssdb").string();
        fs::create_directories(home / ".pki/nssdb");
        // -N creates the database, and --empty-password keeps certutil from prompting and blocking
        // the run.
        run({QStringLiteral("-N"), QStringLiteral("-d"), QString::fromStdString(store), QStringLiteral("--empty-password")});
        // -A adds the trusted server's CA. The trust string "C,," marks it as a CA for TLS servers
        // only, with email and object-signing trust left empty.
        run({QStringLiteral("-A"), QStringLiteral("-d"), QString::fromStdString(store), QStringLiteral("-n"),
             QStringLiteral("norvask test CA"), QStringLiteral("-t"), QStringLiteral("C,,"), QStringLiteral("-i"),
             QString::fromStdString(trusted->caFile())});
        // All four variables point at the throwaway home, so the engine's profile, cache and
        // config never touch the real user's folders.
        for (const char* variable : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
            setenv(variable, home.c_str(), 1);
    }

    // The servers stop before the folder goes, because they serve from it. The error_code overload
    // keeps a leftover file from throwing during teardown.
    void TearDown() override {
        trusted.reset();
        untrusted.reset();
        plain.reset();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    std::unique_ptr<HttpsServer> trusted;
    std::unique_ptr<HttpsServer> untrusted;
    std::unique_ptr<HttpsServer> plain;

private:
    static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
    // A failed ASSERT in this void helper returns from run only and marks the program failed.
    // certutil's stderr is attached to the failure.
    static void run(const QStringList& arguments) {
        QProcess certutil;
        certutil.start(QStringLiteral("certutil"), arguments);
        ASSERT_TRUE(certutil.waitForFinished(30000));
        ASSERT_EQ(certutil.exitCode(), 0) << certutil.readAllStandardError().toStdString();
    }

    fs::path root_;
};

// gtest takes ownership of the environment. The typed pointer, set during static initialisation,
// lets tests reach the servers, which exist only once SetUp has run.
BrowserWorld* const world = static_cast<BrowserWorld*>(::testing::AddGlobalTestEnvironment(new BrowserWorld));

class HomePageTest : public testing_support::WindowTest {
protected:
    // The update server's host for the window, the web site maker.test, an
    // extra CA, and live news on or off.
    void configure(const std::string& updateServer, bool liveNews, const std::string& caFile = {}) {
        // CRLF INI text. An empty caFile leaves "cafile=" blank, so no extra CA is configured.
        sandbox.writeFile("app/secrets.ini", "[hosts]\r\nupdateserver=" + updateServer +
                                                 "\r\nwebsite=maker.test\r\ncafile=" + caFile + "\r\n");
        sandbox.writeFile("app/norvask.ini", std::string("[main]\r\nlivenews=") + (liveNews ? "1" : "0") + "\r\n");
    }

    // Records every DocumentComplete URL in `completed`, which shows() reads. Loops that start
    // several windows in one test clear `completed` first, so an earlier window's loads do not
    // count.
    std::unique_ptr<Tfnorvask> startWatched() {
        auto window = start();
        QObject::connect(window->WebBrowser1, &scanner::WebBrowser::DocumentComplete,
                         [this](const QString& url) { completed.push_back(url); });
        return window;
    }

    // Waits until the page of this URL has loaded and it is the page shown.
    bool shows(const Tfnorvask& window, const QString& url) {
        // Both conditions are needed. A URL may have completed and then been navigated away from,
        // or it may already be the current URL while still loading.
        return WaitFor([&] { return completed.contains(url) && window.WebBrowser1->url().toString() == url; },
                       kPageTimeoutMs);
    }

    // toHtml answers through a callback. WaitFor pumps events until the optional is filled, and a
    // timeout yields nullopt.
    static std::optional<QString> pageHtml(const Tfnorvask& window) {
        std::optional<QString> html;
        window.WebBrowser1->page()->toHtml([&html](const QString& text) { html = text; });
        if (!WaitFor([&] { return html.has_value(); }, kPageTimeoutMs)) return std::nullopt;
        return html;
    }

    // runJavaScript is asynchronous, so callers wait for the effect, such as an external open or a
    // page load, rather than for this call.
    static void click(const Tfnorvask& window, const char* id) {
        window.WebBrowser1->page()->runJavaScript(QStringLiteral("document.getElementById('%1').click();")
                                                      .arg(QString::fromUtf8(id)));
    }

    // The padlock counts as shown only when both the lock image and its label are not hidden.
    // isHidden reads each widget's own flag, so the result does not depend on which tab is on
    // screen.
    static bool padlockShown(const Tfnorvask& window) {
        return !window.lock->isHidden() && !window.secureconnectlabel->isHidden();
    }

    static QString news(const std::string& host) {
        return QString::fromStdString("https://" + host + "/norvask6/news_retail.html");
    }

    QStringList completed;
};

// With live news off, the window writes disabled.html into the app folder from language text 96
// wrapped in <b>, keeping the text's own markup. It shows that page and deletes the file once
// loaded.
TEST_F(HomePageTest, LiveNewsOffShowsTextInBoldThenSwitchingOnLoadsTheNewsSecurely) {
    configure(world->trusted->host(), false);
    sandbox.writeFile("app/language.ini", "[English]\r\n96=Welcome <i>home</i>\r\n");
    const auto window = startWatched();

    const QString local = QUrl::fromLocalFile(QString::fromStdString(appFolder + "disabled.html")).toString();
    ASSERT_TRUE(shows(*window, local));
    const auto html = pageHtml(*window);
    ASSERT_TRUE(html);
    EXPECT_TRUE(html->contains(QStringLiteral("<body><b>Welcome <i>home</i></b></body>"))) << html->toStdString();
    EXPECT_FALSE(fs::exists(appFolder + "disabled.html"));
    EXPECT_FALSE(padlockShown(*window));

    // Turning live news on navigates at once to the configured server's news page.
    window->livenewscb->click();
    ASSERT_TRUE(shows(*window, news(world->trusted->host())));
    EXPECT_TRUE(WaitFor([&] { return padlockShown(*window); }));
    // A page from the trusted server is shown in the tab and never handed to the desktop.
    EXPECT_TRUE(dialogs.openedExternally.empty());

    // Switched off again: the news page stays until the next start.
    window->livenewscb->click();
    EXPECT_EQ(window->WebBrowser1->url().toString(), news(world->trusted->host()));
}

// The file still exists just after start because its load is pending. Destroying the window must
// remove it anyway.
TEST_F(HomePageTest, TheLocalNewsPageDoesNotOutliveTheWindow) {
    configure(world->trusted->host(), false);
    auto window = start();
    ASSERT_TRUE(fs::exists(appFolder + "disabled.html"));  // its load has not ended yet
    window.reset();
    EXPECT_FALSE(fs::exists(appFolder + "disabled.html"));
}

// Only the exact path /norvask6/changelog.html may load in the tab. Other letter case, an added
// query, other pages, new-window links and script popups each go to the desktop with their full
// URL while the tab stays on the news page.
TEST_F(HomePageTest, NewsLinksStayOnlyForTheListedPagesAndFramesAreFilteredToo) {
    const std::string host = world->trusted->host();
    configure(host, true);
    const auto window = startWatched();
    ASSERT_TRUE(shows(*window, news(host)));
    EXPECT_TRUE(padlockShown(*window));

    const QString base = QString::fromStdString("https://" + host);
    for (const auto& [id, page] : {std::pair{"other", "/norvask6/other.html"}, std::pair{"upper", "/norvask6/Changelog.html"},
                                   std::pair{"query", "/norvask6/changelog.html?x=1"},
                                   std::pair{"blank", "/norvask6/blank.html"}, std::pair{"popup", "/norvask6/popup.html"}}) {
        // Cleared each round, so the equality below sees only this click's open.
        dialogs.openedExternally.clear();
        click(*window, id);
        ASSERT_TRUE(WaitFor([&] { return !dialogs.openedExternally.empty(); }, kPageTimeoutMs)) << id;
        EXPECT_EQ(dialogs.openedExternally, std::vector<QString>{base + QString::fromUtf8(page)});
        EXPECT_EQ(window->WebBrowser1->url().toString(), news(host));
    }

    dialogs.openedExternally.clear();
    // The changelog page itself stays in the tab, but its iframe's /frame.html is not a listed
    // page and goes out to the desktop.
    click(*window, "changelog");
    ASSERT_TRUE(shows(*window, base + QStringLiteral("/norvask6/changelog.html")));
    ASSERT_TRUE(WaitFor([&] { return !dialogs.openedExternally.empty(); }, kPageTimeoutMs));
    EXPECT_EQ(dialogs.openedExternally.front(), base + QStringLiteral("/frame.html"));
}

TEST_F(HomePageTest, TheNewsPageComesFromTheConfiguredServerWhateverItsCaseAndTrust) {
    // Host names compare without regard to case; the extra CA of the
    // downloads is the browser's too.
    const std::string port = world->trusted->host().substr(world->trusted->host().find(':'));
    struct Case {
        std::string configured, shown, caFile;
    };
    // Second case: the untrusted server's own CA is given as cafile, so its page must load and
    // show the padlock.
    for (const Case& c : {Case{"LocalHost" + port, "localhost" + port, ""},
                          Case{world->untrusted->host(), world->untrusted->host(), world->untrusted->signerCaFile()}}) {
        configure(c.configured, true, c.caFile);
        // The fixture persists across loop rounds, so URLs from the previous window are dropped.
        completed.clear();
        const auto window = startWatched();
        ASSERT_TRUE(shows(*window, news(c.shown))) << c.configured;
        EXPECT_TRUE(WaitFor([&] { return padlockShown(*window); })) << c.configured;
        EXPECT_TRUE(dialogs.openedExternally.empty()) << c.configured;
    }
}

TEST_F(HomePageTest, WithoutARealServerOrAnEngineThatMayRunTheLocalPageStandsIn) {
    const QString local = QUrl::fromLocalFile(QString::fromStdString(appFolder + "disabled.html")).toString();
    // A host that names none of the test servers leaves the local page in the tab, with no desktop
    // open.
    configure("update.thenorvask.example", true);
    {
        const auto window = startWatched();
        ASSERT_TRUE(shows(*window, local));
        EXPECT_TRUE(dialogs.openedExternally.empty());
    }
    // A command-line run never starts the engine.
    configure(world->trusted->host(), true);
    {
        // Passing a folder makes this a command-line start. Two processEvents rounds let queued
        // start-up work run before page() is checked, and a null page() shows no engine was
        // created.
        const auto window = start({appFolder});
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(window->WebBrowser1->page(), nullptr);
    }
    // As root the engine runs only with its sandbox switched off by the caller.
    if (::geteuid() != 0) GTEST_SKIP() << "not root";
    // The variable is cleared only for this start and restored right after, so later tests in the
    // process keep the caller's setting.
    const QByteArray sandboxSetting = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    const auto window = start();
    QCoreApplication::processEvents();
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", sandboxSetting);
    EXPECT_EQ(window->WebBrowser1->url().toString(), local);  // shown in the plain text view
    EXPECT_EQ(window->WebBrowser1->page(), nullptr);
    // The local file is removed even though no engine loaded it.
    EXPECT_FALSE(fs::exists(appFolder + "disabled.html"));
}

TEST_F(HomePageTest, APlainHttpPageHidesThePadlock) {
    configure(world->trusted->host(), true);
    const auto window = startWatched();
    ASSERT_TRUE(shows(*window, news(world->trusted->host())));
    ASSERT_TRUE(padlockShown(*window));

    const QString page = QString::fromStdString("http://" + world->plain->host() + "/disabled.html");
    window->WebBrowser1->Navigate(page);
    ASSERT_TRUE(shows(*window, page));
    EXPECT_FALSE(padlockShown(*window));
    EXPECT_TRUE(dialogs.openedExternally.empty());
}

TEST_F(HomePageTest, ANewsPageThatCannotLoadShowsTheCancelledPageInTheTab) {
    // An untrusted certificate is never accepted; a closed port refuses.
    const std::string refused = "127.0.0.1:1";
    for (const std::string& host : {world->untrusted->host(), refused}) {
        configure(host, true);
        completed.clear();
        const auto window = startWatched();
        const QString cancelled = QStringLiteral("qrc:/norvask/navcancl.html#") + news(host);
        ASSERT_TRUE(shows(*window, cancelled)) << host;
        EXPECT_FALSE(padlockShown(*window));
        EXPECT_TRUE(dialogs.openedExternally.empty());
    }
}

TEST_F(HomePageTest, AboutTabHelpAndCreditsOpenTheirPagesThroughTheDesktop) {
    // An unreachable update server with live news off keeps the tab on the local page, so no
    // browser traffic adds to the desktop opens.
    configure("127.0.0.1:1", false);
    // The logos are copied into the app folder, where fcredits loads them; the pixmap check below
    // depends on this.
    for (const auto& logo : scanner::kCreditsLogos)
        fs::copy_file(testing_support::appBuildDir() / std::string(logo.file), appFolder + std::string(logo.file));
    const auto window = startWatched();

    // 99 stays if the task dialog is never shown, so it cannot be mistaken for the expected 0.
    std::size_t openedBeforeDialog = 99;
    // Runs while the notice is up. Counting opens at that moment proves the notice comes before
    // the submission page opens.
    dialogs.onTask = [&](const scanner::TaskDialogContent&) { openedBeforeDialog = dialogs.openedExternally.size(); };
    window->submitmalwarebutton->click();
    ASSERT_EQ(dialogs.shownTasks.size(), 1u);
    const auto& task = dialogs.shownTasks.front();
    EXPECT_EQ(std::make_tuple(task.title, task.instruction, task.content, task.icon, task.buttons),
              std::make_tuple(QStringLiteral("Submit Malware Sample"), QStringLiteral("Malware submission is anonymous"),
                              QStringLiteral("You will not receive feedback using this service."),
                              scanner::TaskIcon::Information, scanner::TaskButtons::Ok));
    EXPECT_EQ(openedBeforeDialog, 0u);

    window->reportfalsepositivebutton->click();
    Q_EMIT window->Label16->clicked();
    window->Help1->trigger();
    // openedExternally appends in call order, so the four URLs line up with the four actions
    // above: Submit Malware, Report False Positive, the site label and Help.
    EXPECT_EQ(dialogs.openedExternally,
              (std::vector<QString>{QStringLiteral("http://maker.test/TheNorvask/WebSubmit"),
                                    QStringLiteral("http://maker.test/forum/viewforum.php?f=33"),
                                    QStringLiteral("http://maker.test"),
                                    QString::fromStdString(appFolder + "norvask6.html")}));
    // The label shows the website host read from secrets.ini.
    EXPECT_EQ(window->Label16->text(), QStringLiteral("maker.test"));

    window->creditsbutton->click();
    // Modal dialogs go through the dialogs seam, recorded by object name rather than run.
    EXPECT_EQ(dialogs.shownModals, std::vector<QString>{QStringLiteral("fcredits")});
    dialogs.openedExternally.clear();
    std::vector<QString> expected;
    // Each logo is checked for a loaded image and clicked in table order, so the opened URLs must
    // follow kCreditsLogos order.
    for (std::size_t i = 0; i < scanner::kCreditsLogos.size(); ++i) {
        scanner::ClickableLabel* image = window->fcredits->logos[i];
        EXPECT_FALSE(image->pixmap().isNull()) << scanner::kCreditsLogos[i].file;
        Q_EMIT image->clicked();
        expected.push_back(QString::fromUtf8(scanner::kCreditsLogos[i].url.data()));
    }
    EXPECT_EQ(dialogs.openedExternally, expected);
    // open() shows the dialog without blocking, so its button can be clicked and the accept
    // checked.
    window->fcredits->open();
    window->fcredits->AdvGlowButton1->click();
    EXPECT_FALSE(window->fcredits->isVisible());
    EXPECT_EQ(window->fcredits->result(), QDialog::Accepted);
}

TEST_F(HomePageTest, TheMessageHookSwallowsOnlyPowerBroadcast1037) {
    configure("127.0.0.1:1", false);
    const auto window = start();
    struct Case {
        std::uint32_t message;
        std::uintptr_t wParam;
        bool handled;
    };
    // The cases vary one field at a time against the handled pair: the same message with another
    // wParam, and another message with the same wParam.
    const Case cases[] = {{common::WM_POWERBROADCAST, 1037, true},
                          {common::WM_POWERBROADCAST, 7, false},
                          {common::WM_RELOADLANGUAGE, 1037, false}};
    for (const auto& [message, wParam, handled] : cases) {
        // Starting at false each round means a handler that leaves result untouched reads as
        // unhandled.
        bool result = false;
        window->ApplicationEvents1Message(message, wParam, result);
        EXPECT_EQ(result, handled) << message << " " << wParam;
    }
}

}  // namespace
