// Draws the About tab's product logo and the credits dialog's five logos as
// JPEG files, and the two programs' icons as PNG files, into the given folder. Run by hand; the pictures are kept in data/.
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>
#include <functional>

namespace {

// Every credits logo has this size; Logo keeps the left 84 pixels for the emblem, and each emblem
// drawer stays within x 6 to 76.
constexpr int kLogoWidth = 400;
constexpr int kLogoHeight = 64;

// Writes a JPEG at quality 92 to folder/name; on failure it prints the path to stderr and returns
// false, which stops main's chain of saves.
bool Save(const QImage& image, const QString& folder, const char* name) {
    const QString path = folder + QLatin1Char('/') + QString::fromUtf8(name);
    if (image.save(path, "JPG", 92)) return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

// A white strip with an emblem on the left and the maker's name beside it.
QImage Logo(const char* name, const QColor& ink, const std::function<void(QPainter&)>& emblem) {
    QImage image(kLogoWidth, kLogoHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    emblem(painter);
    // The name starts at x 84, right of the emblem, and stops 8 pixels short of the right edge, so
    // its width is 400 - 92 = 308 pixels.
    const QRect textArea(84, 0, kLogoWidth - 92, kLogoHeight);
    const QString text = QString::fromUtf8(name);
    QFont font(QStringLiteral("DejaVu Sans"), 20, QFont::Bold);
    // Shrinks the bold font one point at a time from 20 until the name fits the 308 pixels, but
    // never below 8 points, even if the name is still too wide at that size.
    while (font.pointSize() > 8 && QFontMetrics(font).horizontalAdvance(text) > textArea.width())
        font.setPointSize(font.pointSize() - 1);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft, text);
    return image;
}

// The product's shield with a letter, on a white or a transparent ground.
QImage Shield(const QColor& top, const QColor& bottom, const QColor& rim, const QString& letter, bool white) {
    // A white ground uses an opaque RGB32 image for the JPEG logo; a transparent ground needs
    // ARGB32 so the PNG icons keep their alpha.
    QImage image(128, 128, white ? QImage::Format_RGB32 : QImage::Format_ARGB32);
    image.fill(white ? Qt::white : Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shield;
    // Four cubic curves trace a closed outline, symmetric about x = 64: from the top centre over
    // the right shoulder, down to the point at (64, 122), up the left side and back to the top.
    shield.moveTo(64, 8);
    shield.cubicTo(88, 20, 104, 20, 116, 18);
    shield.cubicTo(116, 70, 100, 100, 64, 122);
    shield.cubicTo(28, 100, 12, 70, 12, 18);
    shield.cubicTo(24, 20, 40, 20, 64, 8);
    // The gradient runs vertically over the full 128-pixel height, so the top colour sits at y 0
    // and the bottom colour at y 128.
    QLinearGradient fill(0, 0, 0, 128);
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    painter.setPen(QPen(rim, 3));
    painter.setBrush(fill);
    painter.drawPath(shield);
    painter.setPen(Qt::white);
    painter.setFont(QFont(QStringLiteral("DejaVu Serif"), 48, QFont::Bold));
    // The letter is centred in the box from 12 to 116 across and 12 to 112 down, which covers the
    // shield's body.
    painter.drawText(QRect(12, 12, 104, 100), Qt::AlignCenter, letter);
    return image;
}

// ProductLogo and ScannerIcon both use these colours, so the About logo and the scanner icon
// differ only in their ground.
const QColor kScannerTop(0x3a, 0x78, 0xc8), kScannerBottom(0x12, 0x2c, 0x55), kScannerRim(0x0c, 0x1e, 0x3a);

QImage ProductLogo() { return Shield(kScannerTop, kScannerBottom, kScannerRim, QStringLiteral("N"), true); }

// The programs' window and tray icons: the scanner's shield, and the
// monitor's in green with its own letter.
QImage ScannerIcon() { return Shield(kScannerTop, kScannerBottom, kScannerRim, QStringLiteral("N"), false); }
QImage MonitorIcon() {
    return Shield(QColor(0x43, 0xa0, 0x47), QColor(0x1b, 0x5e, 0x20), QColor(0x0d, 0x33, 0x12), QStringLiteral("O"),
                  false);
}

// Works like Save but writes lossless PNG, which keeps the transparent ground that JPEG would
// drop.
bool SavePng(const QImage& image, const QString& folder, const char* name) {
    const QString path = folder + QLatin1Char('/') + QString::fromUtf8(name);
    if (image.save(path, "PNG")) return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

void IconGrid(QPainter& painter) {
    const QColor colours[] = {QColor(0xe5, 0x39, 0x35), QColor(0xfb, 0x8c, 0x00), QColor(0x43, 0xa0, 0x47),
                              QColor(0x1e, 0x88, 0xe5), QColor(0x8e, 0x24, 0xaa), QColor(0x00, 0xac, 0xc1)};
    // Six 18-pixel squares with 4-pixel gaps, three per row: i % 3 picks the column and i / 3 the
    // row, so i = 4 lands at (32, 34).
    for (int i = 0; i < 6; ++i) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colours[i]);
        painter.drawRoundedRect(QRectF(10 + (i % 3) * 22, 12 + (i / 3) * 22, 18, 18), 4, 4);
    }
}

void Keystone(QPainter& painter) {
    painter.setPen(QPen(QColor(0x4e, 0x34, 0x2e), 2));
    painter.setBrush(QColor(0xa1, 0x88, 0x7f));
    // Five stones fan around the pivot (40, 56) at -150, -120, -90, -60 and -30 degrees, so i = 2
    // points straight up; restore also undoes that pass's brush change, so only the middle stone
    // gets the highlight colour.
    for (int i = 0; i < 5; ++i) {
        painter.save();
        painter.translate(40, 56);
        painter.rotate(-90 - 60 + i * 30);
        // In the rotated frame each stone runs from 20 to 40 pixels out from the pivot and widens
        // from 12 to 20 pixels.
        QPolygonF stone({QPointF(20, -6), QPointF(40, -10), QPointF(40, 10), QPointF(20, 6)});
        if (i == 2) painter.setBrush(QColor(0xff, 0xb3, 0x00));
        painter.drawPolygon(stone);
        painter.restore();
    }
}

void Shell(QPainter& painter) {
    painter.setPen(QPen(QColor(0x8d, 0x6e, 0x00), 2));
    painter.setBrush(QColor(0xff, 0xd5, 0x4f));
    QPainterPath folder;
    // The top edge steps down from y 16 to y 22 between x 30 and 36, which forms the folder's tab.
    folder.moveTo(10, 16);
    folder.lineTo(30, 16);
    folder.lineTo(36, 22);
    folder.lineTo(70, 22);
    folder.lineTo(70, 52);
    folder.lineTo(10, 52);
    folder.closeSubpath();
    painter.drawPath(folder);
    painter.setPen(QPen(QColor(0x37, 0x47, 0x4f), 3));
    for (int y : {30, 37, 44}) painter.drawLine(20, y, 60, y);
}

void GlowButton(QPainter& painter) {
    // The radial fade reaches white at radius 34, so the halo's edge blends into the white strip.
    QRadialGradient glow(QPointF(40, 32), 34);
    glow.setColorAt(0, QColor(0x80, 0xd8, 0xff));
    glow.setColorAt(1, Qt::white);
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(QPointF(40, 32), 34, 30);
    // The gradient spans y 18 to 46, a little beyond the face's top and bottom at 20 and 44.
    QLinearGradient face(0, 18, 0, 46);
    face.setColorAt(0, QColor(0x4f, 0xc3, 0xf7));
    face.setColorAt(1, QColor(0x01, 0x57, 0x9b));
    painter.setBrush(face);
    painter.setPen(QPen(QColor(0x01, 0x3b, 0x6b), 1.5));
    painter.drawRoundedRect(QRectF(14, 20, 52, 24), 10, 10);
}

void Landscape(QPainter& painter) {
    QLinearGradient sky(0, 4, 0, 60);
    sky.setColorAt(0, QColor(0x81, 0xd4, 0xfa));
    sky.setColorAt(1, QColor(0xe1, 0xf5, 0xfe));
    painter.setPen(Qt::NoPen);
    painter.setBrush(sky);
    painter.drawRect(QRectF(6, 4, 70, 56));
    painter.setBrush(QColor(0xff, 0xca, 0x28));
    painter.drawEllipse(QPointF(58, 18), 7, 7);
    painter.setBrush(QColor(0x55, 0x8b, 0x2f));
    // A ridge with two peaks whose base lies on the sky's bottom edge, y 60, from x 6 to 76.
    painter.drawPolygon(QPolygonF({QPointF(6, 60), QPointF(28, 22), QPointF(46, 46), QPointF(56, 34),
                                   QPointF(76, 60)}));
    painter.setBrush(Qt::white);
    // The snow cap shares the taller peak's apex at (28, 22).
    painter.drawPolygon(QPolygonF({QPointF(23, 31), QPointF(28, 22), QPointF(33, 30), QPointF(28, 33)}));
}

}  // namespace

int main(int argc, char** argv) {
    // The application object is created before any font or painter is used; the usage check comes
    // after it.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: norvask-mklogos FOLDER\n");
        // Exit code 2 means wrong usage, 1 means a file could not be written.
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // Because of &&, each save runs only if all earlier ones succeeded, so after the first failure
    // the later files are not written and main returns 1.
    const bool written =
        Save(ProductLogo(), folder, "about_logo.jpg") &&
        Save(Logo("Pictogram Foundry", QColor(0x30, 0x30, 0x30), IconGrid), folder, "credits_icons.jpg") &&
        Save(Logo("Keystone Components", QColor(0x4e, 0x34, 0x2e), Keystone), folder, "credits_packs.jpg") &&
        Save(Logo("Shellwright Software", QColor(0x37, 0x47, 0x4f), Shell), folder, "credits_shell.jpg") &&
        Save(Logo("Glowpanel Studio", QColor(0x01, 0x57, 0x9b), GlowButton), folder, "credits_controls.jpg") &&
        Save(Logo("TerraVista", QColor(0x33, 0x69, 0x1e), Landscape), folder, "credits_landscape.jpg") &&
        SavePng(ScannerIcon(), folder, "norvask6.png") && SavePng(MonitorIcon(), folder, "ostrivelgui.png");
    return written ? 0 : 1;
}
