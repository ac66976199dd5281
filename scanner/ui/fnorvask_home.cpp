// The Home tab's news page and its navigation filter, the padlock, help, the
// About tab, the credits dialog and the application's message hook.
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QAction>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/app_paths.h"
#include "common/messages.h"
#include "common/secrets.h"
#include "platform/window_messages.h"
#include "scanner/core/home_pages.h"
#include "scanner/core/product_info.h"
#include "common/text_file.h"
#include "desktop/application.h"
#include "scanner/ui/clickable_label.h"
#include "scanner/ui/fcredits.h"
#include "scanner/ui/fnorvask.h"
#include "scanner/ui/web_browser.h"

namespace {

// Shown in the About panel's text column, right under the product description.
constexpr const char* kMakerName = "Norvask Labs";
// Placed last in the About text column and word-wrapped there by createAboutTab.
constexpr const char* kWarrantyDisclaimer =
    "This program is provided \"as is\", without warranty of any kind, express or implied, including but not "
    "limited to the warranties of merchantability, fitness for a particular purpose and non-infringement. In no "
    "event shall the authors be liable for any claim, damages or other liability arising from the use of this "
    "program.";

// A 16 x 16 padlock: a shackle over a golden body.
QPixmap PadlockPicture() {
    // The pixmap is filled transparent first, so only the drawn strokes show. The arc's angles are
    // in sixteenths of a degree, so 0 to 180 * 16 draws the upper half of the 8 x 10 ellipse
    // centred at (8, 6). Its ends sit at (4, 6) and (12, 6), where the two short lines drop to y 8
    // inside the body.
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x60, 0x60, 0x60), 2));
    painter.drawArc(QRectF(4, 1, 8, 10), 0, 180 * 16);
    painter.drawLine(QPointF(4, 6), QPointF(4, 8));
    painter.drawLine(QPointF(12, 6), QPointF(12, 8));
    painter.setPen(QColor(0x8a, 0x6d, 0x10));
    painter.setBrush(QColor(0xe8, 0xb9, 0x2e));
    // The half-pixel offsets put the one-pixel outline on pixel centres. The body spans x 2.5 to
    // 13.5 and y 7.5 to 15.5, so it covers the lower ends of the shackle lines.
    painter.drawRoundedRect(QRectF(2.5, 7.5, 11, 8), 1.5, 1.5);
    return picture;
}

QString HttpUrl(const std::string& host, const char* path) {
    return QStringLiteral("http://") + QString::fromStdString(host) + QString::fromUtf8(path);
}

}  // namespace

// Only builds and lays out the widgets. connectHomeHandlers attaches to WebBrowser1, lock and the
// labels, so it needs this to have run first.
void Tfnorvask::createHomeTab() {
    languagelabel = new QLabel(QStringLiteral("Language:"));
    languagelabel->setObjectName(QStringLiteral("languagelabel"));
    languagecombo = new QComboBox;
    languagecombo->setObjectName(QStringLiteral("languagecombo"));
    languagecombo->setEditable(true);
    languagecombo->setInsertPolicy(QComboBox::NoInsert);  // the list is the language file's sections
    // This placeholder stands only until readOptions and fillLanguageList put the configured
    // language name into the edit text.
    languagecombo->setEditText(QStringLiteral("languagecombo"));
    languagecombo->setMinimumWidth(160);

    WebBrowser1 = new scanner::WebBrowser;
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    lock = new QLabel;
    lock->setObjectName(QStringLiteral("lock"));
    lock->setPixmap(PadlockPicture());
    lock->setToolTip(QStringLiteral("Connection is secured with SSL"));
    secureconnectlabel = new QLabel(QStringLiteral("Secure Connection"));
    secureconnectlabel->setObjectName(QStringLiteral("secureconnectlabel"));
    // Both padlock widgets start hidden; WebBrowser1SetSecureLockIcon is what shows them.
    lock->hide();
    secureconnectlabel->hide();

    auto* top = new QHBoxLayout;
    top->addStretch();
    top->addWidget(languagelabel);
    top->addWidget(languagecombo);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(lock);
    bottom->addWidget(secureconnectlabel);
    bottom->addStretch();
    // Constructing the layout on Hometab installs it as the tab's layout. The browser's stretch of
    // 1 gives it all the height the language row and the padlock row leave.
    auto* layout = new QVBoxLayout(Hometab);
    layout->addLayout(top);
    layout->addWidget(WebBrowser1, 1);
    layout->addLayout(bottom);
}

void Tfnorvask::createAboutTab() {
    Panel10 = new QFrame;
    Panel10->setObjectName(QStringLiteral("Panel10"));
    // The ID selector limits the white background to the frame named Panel10 itself rather than
    // every descendant widget.
    Panel10->setStyleSheet(QStringLiteral("#Panel10 { background: white; }"));
    Image2 = new QLabel;
    Image2->setObjectName(QStringLiteral("Image2"));
    // The file name is appended straight to appFolder_, with no separator added.
    Image2->setPixmap(desktop::PictureFile(appFolder_ + "about_logo.jpg"));
    // The description is converted by pointer and length, so it need not end in a terminating
    // zero.
    auto* product = new QLabel(QString::fromUtf8(scanner::kProductDescription.data(),
                                                 static_cast<qsizetype>(scanner::kProductDescription.size())));
    product->setStyleSheet(QStringLiteral("font-size: 14pt; font-weight: bold;"));
    auto* maker = new QLabel(QString::fromUtf8(kMakerName));
    Label16 = new scanner::ClickableLabel;
    Label16->setObjectName(QStringLiteral("Label16"));
    // The link shows the website host; clicking it opens the same host through Label16Click.
    Label16->setText(QString::fromStdString(common::WebsiteHost(appFolder_)));
    Label16->setStyleSheet(QStringLiteral("color: #0645ad; text-decoration: underline;"));
    auto* disclaimer = new QLabel(QString::fromUtf8(kWarrantyDisclaimer));
    disclaimer->setWordWrap(true);

    auto* texts = new QVBoxLayout;
    for (QWidget* widget : std::initializer_list<QWidget*>{product, maker, Label16, disclaimer})
        texts->addWidget(widget);
    texts->addStretch();
    auto* panel = new QHBoxLayout(Panel10);
    // The logo keeps its size at the top, while the text column takes stretch 1 and the remaining
    // width.
    panel->addWidget(Image2, 0, Qt::AlignTop);
    panel->addSpacing(12);
    panel->addLayout(texts, 1);

    submitmalwarebutton = new QPushButton;
    submitmalwarebutton->setObjectName(QStringLiteral("submitmalwarebutton"));
    reportfalsepositivebutton = new QPushButton;
    reportfalsepositivebutton->setObjectName(QStringLiteral("reportfalsepositivebutton"));
    creditsbutton = new QPushButton;
    creditsbutton->setObjectName(QStringLiteral("creditsbutton"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(submitmalwarebutton);
    buttons->addWidget(reportfalsepositivebutton);
    buttons->addStretch();
    buttons->addWidget(creditsbutton);

    auto* layout = new QVBoxLayout(abouttab);
    layout->addWidget(Panel10, 1);
    layout->addLayout(buttons);

    // The credits dialog is made once, parented to this window, and reused by every
    // creditsbuttonClick.
    fcredits = new Tfcredits(appFolder_, dialogs_, this);
}

void Tfnorvask::connectHomeHandlers() {
    // The callback's return value is what cancels the navigation. cancel starts false, so
    // navigation proceeds unless WebBrowser1BeforeNavigate2 sets it. The callback's second
    // argument is ignored.
    WebBrowser1->BeforeNavigate2 = [this](const QString& url, bool) {
        bool cancel = false;
        guard([&] { WebBrowser1BeforeNavigate2(url, cancel); });
        return cancel;
    };
    connect(WebBrowser1, &scanner::WebBrowser::SetSecureLockIcon, this,
            [this](int state) { guard([this, state] { WebBrowser1SetSecureLockIcon(state); }); });
    on(Help1, &QAction::triggered, &Tfnorvask::Help1Click);
    on(submitmalwarebutton, &QPushButton::clicked, &Tfnorvask::submitmalwarebuttonClick);
    on(reportfalsepositivebutton, &QPushButton::clicked, &Tfnorvask::reportfalsepositivebuttonClick);
    on(Label16, &scanner::ClickableLabel::clicked, &Tfnorvask::Label16Click);
    on(creditsbutton, &QPushButton::clicked, &Tfnorvask::creditsbuttonClick);
    // Only the message and wParam are passed on; lParam is dropped.
    connect(classEndpoint_, &platform::WindowClassEndpoint::messageReceived, this,
            [this](std::uint32_t message, std::uintptr_t wParam, std::intptr_t) {
                bool handled = false;
                ApplicationEvents1Message(message, wParam, handled);
            });
}

void Tfnorvask::ShowHomePage() {
    // The news page needs a configured update server and a browser engine
    // that may run; else the local page stands in for it.
    if (livenews && common::UpdateServerConfigured(appFolder_) && WebBrowser1->remotePages()) {
        // The extra CA file is set before Navigate so that it is in place for the news page's
        // connection.
        WebBrowser1->setExtraCaFile(common::ExtraCaFile(appFolder_));
        WebBrowser1->Navigate(QString::fromStdString(scanner::HomePages(common::UpdateServerHost(appFolder_)).newsPageUrl()));
        return;
    }
    // The fallback page is rewritten into the user's application folder on every call, built from
    // language text 96, then opened from that file.
    const std::string page = common::UserAppFile(appFolder_, "disabled.html");
    common::WriteTextFile(page, scanner::LocalNewsPage(texts_.text(96)));
    WebBrowser1->NavigateToTemporaryFile(QString::fromStdString(page));
}

void Tfnorvask::WebBrowser1BeforeNavigate2(const QString& url, bool& Cancel) {
    // Only URLs accepted by HomePages for the update server host load in the embedded browser. Any
    // other URL is cancelled there and handed to openExternal, so links clicked on the news page
    // open outside the program.
    if (scanner::HomePages(common::UpdateServerHost(appFolder_)).isAllowed(url.toStdString())) return;
    Cancel = true;
    dialogs_.openExternal(this, url);
}

void Tfnorvask::WebBrowser1SetSecureLockIcon(int SecureLockIcon) {
    // Any nonzero state shows both the padlock and its label; 0 hides both.
    lock->setVisible(SecureLockIcon != 0);
    secureconnectlabel->setVisible(SecureLockIcon != 0);
}

// The help page is a local HTML file in the application folder, opened externally rather than in
// the Home tab's browser.
void Tfnorvask::Help1Click() { dialogs_.openExternal(this, QString::fromStdString(appFolder_ + "norvask6.html")); }

void Tfnorvask::submitmalwarebuttonClick() {
    // The notice comes before the browser opens, and its result is ignored, so the site opens
    // whatever button is pressed.
    ShowTask(QStringLiteral("Submit Malware Sample"), QStringLiteral("Malware submission is anonymous"),
             QStringLiteral("You will not receive feedback using this service."), scanner::TaskIcon::Information,
             scanner::TaskButtons::Ok);
    dialogs_.openExternal(this, HttpUrl(common::WebsiteHost(appFolder_), "/TheNorvask/WebSubmit"));
}

void Tfnorvask::reportfalsepositivebuttonClick() {
    dialogs_.openExternal(this, HttpUrl(common::WebsiteHost(appFolder_), "/forum/viewforum.php?f=33"));
}

void Tfnorvask::Label16Click() { dialogs_.openExternal(this, HttpUrl(common::WebsiteHost(appFolder_), "")); }

// This relies on fcredits, which createAboutTab creates, so that must have run before the button
// can be clicked.
void Tfnorvask::creditsbuttonClick() { dialogs_.showModal(*fcredits); }

void Tfnorvask::ApplicationEvents1Message(std::uint32_t message, std::uintptr_t wParam, bool& Handled) {
    // Only a power broadcast carrying this one wParam value is marked handled. Every other message
    // leaves Handled as it was.
    if (message == common::WM_POWERBROADCAST && wParam == 1037) Handled = true;
}
