#include "scanner/ui/web_browser.h"

#include <QFile>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include "scanner/core/home_pages.h"

namespace scanner {

namespace {

class FilteredPage : public QWebEnginePage {
public:
    FilteredPage(QWebEngineProfile* profile, WebBrowser* browser) : QWebEnginePage(profile, browser), browser_(browser) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        return !browser_->BeforeNavigate2 || !browser_->BeforeNavigate2(url.toString(), isMainFrame);
    }

private:
    WebBrowser* browser_;
};

}  // namespace

WebBrowser::WebBrowser(QWidget* parent) : QWebEngineView(parent) {
    // Off the record: nothing of the pages is kept on disk. Certificate
    // errors are left to the engine, which rejects them.
    auto* page = page_ = new FilteredPage(new QWebEngineProfile(this), this);
    page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    page->settings()->setDefaultTextEncoding(QStringLiteral("UTF-8"));
    setPage(page);
    setContextMenuPolicy(Qt::NoContextMenu);

    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        const QString url = info.url().toString();
        switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
            return;
        case QWebEngineLoadingInfo::LoadSucceededStatus:
            Q_EMIT SetSecureLockIcon(SecureLockState(url.toStdString(), true));
            break;
        case QWebEngineLoadingInfo::LoadFailedStatus:
            Q_EMIT SetSecureLockIcon(0);
            if (!url.startsWith(QString::fromUtf8(kNavigationCancelledPage)))
                Navigate(QString::fromStdString(NavigationCancelledUrl(url.toStdString())));
            break;
        case QWebEngineLoadingInfo::LoadStoppedStatus:
            break;
        }
        if (!temporaryFile_.isEmpty() && info.url() == QUrl::fromLocalFile(temporaryFile_)) removeTemporaryFile();
        Q_EMIT DocumentComplete(url);
    });
}

WebBrowser::~WebBrowser() {
    delete page_;
    removeTemporaryFile();
}

void WebBrowser::Navigate(const QString& url) { load(QUrl(url)); }

void WebBrowser::NavigateToTemporaryFile(const QString& path) {
    temporaryFile_ = path;
    load(QUrl::fromLocalFile(path));
}

void WebBrowser::removeTemporaryFile() {
    if (!temporaryFile_.isEmpty()) QFile::remove(temporaryFile_);
    temporaryFile_.clear();
}

}  // namespace scanner
