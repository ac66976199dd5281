#pragma once
// The Home tab's browser on Qt WebEngine: navigation to a URL, a question
// before every navigation of the page and of its frames (new windows
// included), and the security state of the shown page. A page that cannot be
// loaded is replaced by the browser's own navigation-cancelled page for its
// URL. The engine starts only when the browser is first shown, and never as
// root without its sandbox: there a plain text view shows local pages only.
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <string>

class QStackedLayout;
class QTextBrowser;
class QWebEnginePage;
class QWebEngineView;

namespace scanner {

class WebBrowser : public QWidget {
    Q_OBJECT
public:
    explicit WebBrowser(QWidget* parent = nullptr);
    ~WebBrowser() override;

    // The engine may run in this process: not as root, unless the caller
    // switched its sandbox off (QTWEBENGINE_DISABLE_SANDBOX).
    static bool EngineAllowed();
    // Remote pages can be shown: the engine may run.
    bool remotePages() const { return EngineAllowed(); }

    void Navigate(const QString& url);
    // Navigates to a local file that exists only for the browser to read:
    // it is removed once its load has ended, or with the browser.
    void NavigateToTemporaryFile(const QString& path);
    // A PEM bundle whose CAs the browser trusts besides the system's.
    void setExtraCaFile(const std::string& path);

    // The page shown, or asked for while the engine has not started.
    QUrl url() const;
    // The engine's page; nullptr until the engine has started.
    QWebEnginePage* page() const { return page_; }

    // Asked before every navigation; returning true cancels it.
    std::function<bool(const QString& url, bool isMainFrame)> BeforeNavigate2;

Q_SIGNALS:
    // The shown page's security state after each load: 0 = not secure.
    void SetSecureLockIcon(int state);
    // The load of this URL in the page has ended, whether or not it succeeded.
    void DocumentComplete(const QString& url);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void startEngine();
    void showLocalFile(const QString& path);
    void removeTemporaryFile();
    bool certificateTrusted(const QList<QSslCertificate>& chain, const QString& host) const;

    QStackedLayout* stack_ = nullptr;
    QWebEngineView* view_ = nullptr;
    QWebEnginePage* page_ = nullptr;  // goes before its profile
    QTextBrowser* text_ = nullptr;    // in place of the engine where it may not run
    QUrl pending_;                    // asked for before the engine started
    QString temporaryFile_;
    std::string extraCaFile_;
};

}  // namespace scanner
