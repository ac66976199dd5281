// Window titles as an X11 window manager sees them: exactly the titles the
// program sets, nothing appended by the toolkit.
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>
#include <string>

#include <xcb/xcb.h>

#include "scanner/ui/dialogs.h"
#include "tests/scanner/ui/window_fixture.h"
#include "tests/support/virtual_x_server.h"

namespace {

xcb_connection_t* Connection() {
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

xcb_atom_t Atom(const std::string& name) {
    const auto cookie = xcb_intern_atom(Connection(), 0, static_cast<std::uint16_t>(name.size()), name.c_str());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(Connection(), cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    free(reply);
    return atom;
}

// A text property of the window, as the X server holds it.
std::string XProperty(QWidget& window, const std::string& name, const std::string& type) {
    const auto cookie = xcb_get_property(Connection(), 0, static_cast<xcb_window_t>(window.winId()), Atom(name),
                                         Atom(type), 0, 1024);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(Connection(), cookie, nullptr);
    if (!reply) return {};
    std::string value(static_cast<const char*>(xcb_get_property_value(reply)),
                      static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    free(reply);
    return value;
}

// The window manager's name of the window (EWMH) and the classic WM_NAME.
std::pair<std::string, std::string> TitlesOf(QWidget& window) {
    return {XProperty(window, "_NET_WM_NAME", "UTF8_STRING"), XProperty(window, "WM_NAME", "STRING")};
}

class WindowTitleTest : public testing_support::WindowTest {
protected:
    static void SetUpTestSuite() {
        server_ = new testing_support::VirtualXServer();
        if (server_->display().empty()) return;
        qputenv("DISPLAY", QByteArray::fromStdString(server_->display()));
        testing_support::GuiApp("xcb");
    }
    static void TearDownTestSuite() {
        // The application goes first: it would take the server's end for a broken connection.
        if (!server_->display().empty()) delete &testing_support::GuiApp();
        delete server_;
    }
    void SetUp() override {
        if (!server_ || server_->display().empty()) GTEST_SKIP() << "Xvfb is not available";
        WindowTest::SetUp();
    }
    static inline testing_support::VirtualXServer* server_ = nullptr;
};

const std::string kTitle = "The Norvask 2010 v6.2.1.2024";

TEST_F(WindowTitleTest, MainWindowTitleIsExactlyTheProgramsTitle) {
    const auto window = start();
    QCoreApplication::processEvents();
    EXPECT_EQ(TitlesOf(*window), std::make_pair(kTitle, kTitle));
}

TEST_F(WindowTitleTest, DialogTitleIsExactlyItsOwnTitle) {
    const auto window = start();
    std::pair<std::string, std::string> seen;
    // The task dialog is looked at, then closed, by the test itself.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen = TitlesOf(*box);
            box->accept();
        }
    });
    closer.start(10);
    scanner::QtDialogs realDialogs;
    realDialogs.execute(window.get(), {QStringLiteral("Scan finished"), QStringLiteral("No malware"), QString(),
                                   scanner::TaskIcon::Information, scanner::TaskButtons::Ok});
    EXPECT_EQ(seen, std::make_pair(std::string("Scan finished"), std::string("Scan finished")));
}

}  // namespace
