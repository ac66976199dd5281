#pragma once
// The downloader's progress dialog "Downloading": the file, its progress,
// the transfer rate, the time left and Cancel, which cancels the download.
#include <QDialog>

#include "platform/web_copy.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace scanner {

// "12.3 KB/s" of a rate in bytes per second.
QString RateText(double bytesPerSecond);
// "m:ss" or "h:mm:ss" of the seconds; empty when unknown (negative).
QString TimeLeftText(std::int64_t seconds);

class WebCopyDialog : public QDialog {
    Q_OBJECT
public:
    // Follows the downloader's items and progress until destroyed; centred on
    // the owner without being its child, so that it stays usable while the
    // owner is disabled.
    WebCopyDialog(platform::WebCopy& downloader, QWidget* owner);
    ~WebCopyDialog() override;

    QLabel* fileLabel = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* rateLabel = nullptr;
    QLabel* timeLeftLabel = nullptr;
    QPushButton* cancelButton = nullptr;

private:
    void showProgress(const platform::WebCopyProgress& progress);
    platform::WebCopy& downloader_;
};

}  // namespace scanner
