#include "scanner/ui/web_browser.h"

#include <unistd.h>

#include <QFile>
#include <QSslConfiguration>
#include <QStackedLayout>
#include <QTextBrowser>
#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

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
    QWebEnginePage* createWindow(WebWindowType) override;

private:
    WebBrowser* browser_;
};

// The page of a link that asks for a new window (target="_blank",
// window.open): its navigation is put to the filter as one of the shown
// page; a page that may stay in the Home tab is shown there. It loads nothing
// itself and goes once asked.
class NewWindowPage : public QWebEnginePage {
public:
    NewWindowPage(QWebEngineProfile* profile, WebBrowser* browser) : QWebEnginePage(profile, browser), browser_(browser) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        deleteLater();
        if (!browser_->BeforeNavigate2 || !browser_->BeforeNavigate2(url.toString(), true))
            browser_->Navigate(url.toString());
        return false;
    }

private:
    WebBrowser* browser_;
};

QWebEnginePage* FilteredPage::createWindow(WebWindowType) { return new NewWindowPage(profile(), browser_); }

}  // namespace

WebBrowser::WebBrowser(QWidget* parent) : QWidget(parent), stack_(new QStackedLayout(this)) {
    stack_->setContentsMargins(0, 0, 0, 0);
    if (EngineAllowed()) return;
    text_ = new QTextBrowser;
    text_->setOpenLinks(false);
    connect(text_, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) {
        const QUrl url = pending_.resolved(link);
        if (!BeforeNavigate2 || !BeforeNavigate2(url.toString(), true)) Navigate(url.toString());
    });
    stack_->addWidget(text_);
}

WebBrowser::~WebBrowser() {
    delete page_;
    removeTemporaryFile();
}

bool WebBrowser::EngineAllowed() {
    return ::geteuid() != 0 || qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX");
}

void WebBrowser::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Started once the window's start-up is over, which may have turned to
    // another tab meanwhile: a command-line run never starts the engine.
    if (!text_ && !view_)
        QTimer::singleShot(0, this, [this] {
            if (isVisible() && !view_) startEngine();
        });
}

void WebBrowser::startEngine() {
    view_ = new QWebEngineView;
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    // Off the record: nothing of the pages is kept on disk.
    auto* page = page_ = new FilteredPage(new QWebEngineProfile(this), this);
    page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    page->settings()->setDefaultTextEncoding(QStringLiteral("UTF-8"));
    view_->setPage(page);
    stack_->addWidget(view_);

    // The engine rejects a certificate that the system does not trust; one
    // from the extra CA bundle, as the downloader trusts it, is accepted.
    connect(page, &QWebEnginePage::certificateError, this, [this](QWebEngineCertificateError error) {
        if (error.isOverridable() && certificateTrusted(error.certificateChain(), error.url().host()))
            error.acceptCertificate();
    });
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
    if (!pending_.isEmpty()) page->load(pending_);
}

void WebBrowser::Navigate(const QString& url) {
    pending_ = QUrl(url);
    if (page_)
        page_->load(pending_);
    else if (text_ && pending_.isLocalFile())
        showLocalFile(pending_.toLocalFile());
}

void WebBrowser::NavigateToTemporaryFile(const QString& path) {
    temporaryFile_ = path;
    Navigate(QUrl::fromLocalFile(path).toString());
}

QUrl WebBrowser::url() const { return page_ ? page_->url() : pending_; }

void WebBrowser::showLocalFile(const QString& path) {
    QFile file(path);
    text_->setHtml(file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString());
    pending_ = QUrl::fromLocalFile(path);
    if (path == temporaryFile_) removeTemporaryFile();
    Q_EMIT SetSecureLockIcon(0);
    Q_EMIT DocumentComplete(pending_.toString());
}

void WebBrowser::setExtraCaFile(const std::string& path) {
    if (path == extraCaFile_) return;
    extraCaFile_ = path;
    if (path.empty()) return;
    // The certificate checks of this process trust the bundle too.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(QSslCertificate::fromPath(QString::fromStdString(path)));
    QSslConfiguration::setDefaultConfiguration(configuration);
}

bool WebBrowser::certificateTrusted(const QList<QSslCertificate>& chain, const QString& host) const {
    if (extraCaFile_.empty() || chain.isEmpty()) return false;
    QList<QSslCertificate> toVerify;  // without a root, which verify() looks up itself
    for (const auto& certificate : chain)
        if (!certificate.isSelfSigned() || toVerify.isEmpty()) toVerify.push_back(certificate);
    return QSslCertificate::verify(toVerify, host).isEmpty();
}

void WebBrowser::removeTemporaryFile() {
    if (!temporaryFile_.isEmpty()) QFile::remove(temporaryFile_);
    temporaryFile_.clear();
}

}  // namespace scanner
