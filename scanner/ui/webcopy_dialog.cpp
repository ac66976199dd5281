/*
 * Shows one download's progress in a dialog. The constructor builds the file label, percentage
 * bar, rate and time-left labels and a Cancel button. It then hands the downloader two callbacks:
 * the item-start one resets the widgets for each new file, and the progress one fills them through
 * showProgress. Both callbacks capture this, so the destructor clears them before the dialog goes
 * away.
 */
#include "scanner/ui/webcopy_dialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace scanner {

QString RateText(double bytesPerSecond) {
    return QStringLiteral("%1 KB/s").arg(bytesPerSecond / 1024.0, 0, 'f', 1);
}

QString TimeLeftText(std::int64_t seconds) {
    if (seconds < 0) return {};
    const QLatin1Char zero('0');
    // Example: 3725 seconds gives h = 1, m = 2, s = 5 and the text "1:02:05"; 125 seconds gives
    // "2:05", where minutes are not padded when there are no hours.
    const auto h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h == 0) return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, zero);
    return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, zero).arg(s, 2, 10, zero);
}

WebCopyDialog::WebCopyDialog(platform::WebCopy& downloader, QWidget* owner) : downloader_(downloader) {
    setObjectName(QStringLiteral("WebCopyDialog"));
    setWindowTitle(QStringLiteral("Downloading"));
    // Closing the main window ends the program, this dialog open or not.
    setAttribute(Qt::WA_QuitOnClose, false);
    fileLabel = new QLabel;
    progress = new QProgressBar;
    progress->setRange(0, 100);
    rateLabel = new QLabel;
    timeLeftLabel = new QLabel;
    cancelButton = new QPushButton(QStringLiteral("Cancel"));
    auto* layout = new QVBoxLayout(this);
    for (QWidget* widget : std::initializer_list<QWidget*>{fileLabel, progress, rateLabel, timeLeftLabel})
        layout->addWidget(widget);
    layout->addWidget(cancelButton, 0, Qt::AlignRight);
    // Cancel only asks the downloader to stop; the dialog does not close itself here.
    connect(cancelButton, &QPushButton::clicked, this, [this] { downloader_.cancel(); });

    downloader_.onItemStart = [this](const platform::WebCopyItem& item) {
        fileLabel->setText(QString::fromStdString(platform::targetPath(item)));
        progress->setValue(0);
        rateLabel->clear();
        timeLeftLabel->clear();
    };
    downloader_.onProgress = [this](const platform::WebCopyProgress& p) { showProgress(p); };
    resize(360, sizeHint().height());
    // The dialog has no parent, so it is placed by hand over the owner's centre; a null owner
    // leaves the window manager's placement.
    if (owner) move(owner->geometry().center() - rect().center());
}

WebCopyDialog::~WebCopyDialog() {
    downloader_.onItemStart = nullptr;
    downloader_.onProgress = nullptr;
}

void WebCopyDialog::showProgress(const platform::WebCopyProgress& p) {
    // An unknown total (0 or less) sets the range to 0..0, which Qt shows as a busy indicator
    // instead of a percentage.
    progress->setRange(0, p.total > 0 ? 100 : 0);
    // Integer percentage: 512 of 2048 bytes gives 512 * 100 / 2048 = 25.
    if (p.total > 0) progress->setValue(static_cast<int>(p.received * 100 / p.total));
    rateLabel->setText(RateText(p.bytesPerSecond));
    timeLeftLabel->setText(TimeLeftText(p.secondsLeft));
}

}  // namespace scanner
