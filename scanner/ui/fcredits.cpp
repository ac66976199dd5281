/*
 * Builds the fixed-size Credits dialog: a dark title strip, a white panel stacking one clickable
 * picture per kCreditsLogos entry, and an Ok button. Each picture is loaded from the application
 * folder plus the entry's file name and shows the entry's web address as its tooltip. A click on a
 * picture hands that address to the shared Dialogs object through ImageClick. Ok closes the dialog
 * as accepted.
 */
#include "scanner/ui/fcredits.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "desktop/application.h"
#include "scanner/ui/clickable_label.h"
#include "scanner/ui/dialogs.h"

namespace {

// Builds the QString from the view's pointer and length, so the text need not end in a null byte.
QString FromView(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

Tfcredits::Tfcredits(const std::string& appFolder, scanner::Dialogs& dialogs, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      dialogs_(dialogs) {
    setObjectName(QStringLiteral("fcredits"));
    setWindowTitle(QStringLiteral("Credits"));
    setFixedSize(453, 467);

    Label1 = new QLabel(QStringLiteral("Credits"));
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setStyleSheet(QStringLiteral("background: #1c3f6e; color: white; font-weight: bold; padding: 8px;"));

    auto* panel = new QWidget;
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setStyleSheet(QStringLiteral("#Panel1 { background: white; }"));
    auto* pictures = new QVBoxLayout(panel);
    // Index i fills logos[i] from kCreditsLogos[i]; both arrays hold five entries, so the widgets
    // keep the table's top-to-bottom order.
    for (std::size_t i = 0; i < logos.size(); ++i) {
        const scanner::CreditsLogo& logo = scanner::kCreditsLogos[i];
        auto* image = new scanner::ClickableLabel;
        image->setObjectName(FromView(logo.name));
        image->setAlignment(Qt::AlignCenter);
        // The folder and file name are joined by plain concatenation, so appFolder must already
        // end with "/", e.g. "data/" + "credits_icons.jpg".
        image->setPixmap(desktop::PictureFile(appFolder + std::string(logo.file)));
        image->setToolTip(FromView(logo.url));
        // The lambda holds a reference into kCreditsLogos, a namespace-scope constexpr table with
        // static storage, so the reference stays valid for every later click.
        connect(image, &scanner::ClickableLabel::clicked, this, [this, &logo] { ImageClick(logo); });
        pictures->addWidget(image);
        logos[i] = image;
    }

    AdvGlowButton1 = new QPushButton(QStringLiteral("&Ok"));
    AdvGlowButton1->setObjectName(QStringLiteral("AdvGlowButton1"));
    AdvGlowButton1->setDefault(true);
    connect(AdvGlowButton1, &QPushButton::clicked, this, &Tfcredits::AdvGlowButton1Click);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(Label1);
    layout->addWidget(panel, 1);
    layout->addWidget(AdvGlowButton1, 0, Qt::AlignHCenter);
}

void Tfcredits::AdvGlowButton1Click() { done(QDialog::Accepted); }

void Tfcredits::ImageClick(const scanner::CreditsLogo& logo) { dialogs_.openExternal(nullptr, FromView(logo.url)); }
