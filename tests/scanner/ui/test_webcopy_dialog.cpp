// The downloader's progress dialog: it follows the download and its Cancel
// button cancels it.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "scanner/ui/webcopy_dialog.h"
#include "tests/scanner/ui/window_fixture.h"
#include "tests/support/https_server.h"

namespace {

namespace fs = std::filesystem;

// 512 KiB of 2048 KiB is 25 percent; 3725 seconds is 1 hour, 2 minutes and 5 seconds, hence
// "1:02:05", while 65 seconds has no hour field and a negative time gives empty text.
TEST(WebCopyDialog, ShowsFileRateAndTimeLeft) {
    testing_support::GuiApp();
    platform::WebCopy copy;
    scanner::WebCopyDialog dialog(copy, nullptr);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Downloading"));
    copy.onItemStart({QStringLiteral("https://h/x/dbupdate.php?v=1"), "/app/", "dbupdate.zip"});
    copy.onProgress({QStringLiteral("dbupdate.zip"), 512 * 1024, 2048 * 1024, 102.4 * 1024, 3725});
    // The label joins the item's folder and file name, not the URL.
    EXPECT_EQ(dialog.fileLabel->text(), QStringLiteral("/app/dbupdate.zip"));
    EXPECT_EQ(dialog.progress->value(), 25);
    EXPECT_EQ(dialog.rateLabel->text(), QStringLiteral("102.4 KB/s"));
    EXPECT_EQ(dialog.timeLeftLabel->text(), QStringLiteral("1:02:05"));
    EXPECT_EQ(scanner::TimeLeftText(65), QStringLiteral("1:05"));
    EXPECT_EQ(scanner::TimeLeftText(-1), QString());
}

TEST(WebCopyDialog, CancelEndsTheDownloadWithoutAFile) {
    testing_support::GuiApp();
    testing_support::Sandbox sandbox;
    // 4 << 20 bytes, 4 MiB, so the download is still under way when Cancel is clicked.
    sandbox.writeFile("www/big.bin", std::string(4 << 20, 'b'));
    testing_support::HttpsServer server(sandbox.dir("server"), sandbox.dir("www"));
    platform::WebCopy copy;
    copy.extraCaFile = server.caFile();
    const std::string target = sandbox.dirString("target");
    copy.items = {{QString::fromStdString("https://" + server.host() + "/big.bin"), target, {}}};
    int errors = 0;
    copy.onError = [&](int, const std::string&) { ++errors; };
    {
        // The dialog lives in its own block, so it is destroyed before the checks below, which
        // expect it to have cleared the downloader's callbacks.
        scanner::WebCopyDialog dialog(copy, nullptr);
        dialog.show();
        // A zero-delay timer fires only when events are next processed, which here happens inside
        // execute(), so Cancel is pressed mid-download.
        QTimer::singleShot(0, dialog.cancelButton, &QPushButton::click);
        copy.execute();
    }
    // A cancelled download reports no error and leaves no partial file in the target folder.
    EXPECT_EQ(errors, 0);
    EXPECT_TRUE(fs::is_empty(target));
    EXPECT_FALSE(copy.onProgress);  // the dialog let go of the downloader
}

}  // namespace
