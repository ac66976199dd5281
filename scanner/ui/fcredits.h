#pragma once
// The "Credits" dialog: the logos of the makers whose work the program
// builds on, each opening its maker's web page.
#include <QDialog>
#include <array>
#include <string>
#include <string_view>

class QLabel;
class QPushButton;

namespace scanner {

class ClickableLabel;
class Dialogs;

struct CreditsLogo {
    std::string_view name;  // the picture's component name
    std::string_view file;  // JPEG file of the application folder
    std::string_view url;   // the maker's web page
};

// Top to bottom: icons, archiver and database packs, shell controls,
// user-interface components, landscape rendering.
inline constexpr std::array<CreditsLogo, 5> kCreditsLogos = {{
    {"Image4", "credits_icons.jpg", "https://www.pictogramfoundry.example/"},
    {"Image1", "credits_packs.jpg", "https://www.keystonecomponents.example/"},
    {"Image2", "credits_shell.jpg", "https://www.shellwright.example/"},
    {"Image3", "credits_controls.jpg", "https://www.glowpanel.example/"},
    {"Image5", "credits_landscape.jpg", "https://www.terravista.example/"},
}};

}  // namespace scanner

class Tfcredits : public QDialog {
    Q_OBJECT
public:
    // The logos are read from appFolder (ending with "/").
    Tfcredits(const std::string& appFolder, scanner::Dialogs& dialogs, QWidget* parent);

    void AdvGlowButton1Click();
    void ImageClick(const scanner::CreditsLogo& logo);

    QLabel* Label1 = nullptr;  // the title bar
    std::array<scanner::ClickableLabel*, 5> logos{};  // in kCreditsLogos order
    QPushButton* AdvGlowButton1 = nullptr;

private:
    scanner::Dialogs& dialogs_;
};
