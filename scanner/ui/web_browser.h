#pragma once
// The Home tab's browser on Qt WebEngine: navigation to a URL, a question
// before every navigation of the page and of its frames, and the security
// state of the shown page. A page that cannot be loaded is replaced by the
// browser's own navigation-cancelled page for its URL.
#include <QString>
#include <QWebEngineView>
#include <functional>

namespace scanner {

class WebBrowser : public QWebEngineView {
    Q_OBJECT
public:
    explicit WebBrowser(QWidget* parent = nullptr);
    ~WebBrowser() override;

    void Navigate(const QString& url);
    // Navigates to a local file that exists only for the browser to read:
    // it is removed once its load has ended, or with the browser.
    void NavigateToTemporaryFile(const QString& path);

    // Asked before every navigation; returning true cancels it.
    std::function<bool(const QString& url, bool isMainFrame)> BeforeNavigate2;

Q_SIGNALS:
    // The shown page's security state after each load: 0 = not secure.
    void SetSecureLockIcon(int state);
    // The load of this URL in the page has ended, whether or not it succeeded.
    void DocumentComplete(const QString& url);

private:
    void removeTemporaryFile();

    QWebEnginePage* page_ = nullptr;  // goes before its profile
    QString temporaryFile_;
};

}  // namespace scanner
