/*
 * Draws the database update's progress window: a frameless tool window in the tooltip colours,
 * centred on its owner, with a busy circle, a caption and a 0 to 100 bar whose value other code
 * sets. BusyCircle advances its step counter from its own 100 ms timer and repaints twelve dots
 * whose opacity trails the current step.
 */
#include "scanner/ui/fdbupdating.h"

#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

namespace scanner {

namespace {
// Number of dots and of animation steps; consecutive dots are 360/12 = 30 degrees apart.
constexpr int kSteps = 12;
}

BusyCircle::BusyCircle(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    setFixedSize(60, 60);
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % kSteps;
        update();
    });
    timer_->start();
}

void BusyCircle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    for (int i = 0; i < kSteps; ++i) {
        QColor colour = palette().color(QPalette::WindowText);
        // Dot i gets alpha ((i - step + 12) mod 12 + 1) / 12: with step 3, dot 2 is fully opaque
        // and dot 3 is faintest at 1/12, so the bright end moves one dot on per tick.
        colour.setAlphaF(static_cast<float>(((i - step_ + kSteps) % kSteps) + 1) / kSteps);
        painter.setBrush(colour);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(0, -22), 4, 4);
        painter.rotate(360.0 / kSteps);
    }
}

}  // namespace scanner

Tfdbupdating::Tfdbupdating(QWidget* owner) : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("fdbupdating"));
    setWindowTitle(QStringLiteral("Database Updating"));
    setFixedSize(258, 144);
    setAutoFillBackground(true);
    QPalette colours = palette();
    // The busy circle paints with WindowText, so it takes the tooltip text colour from this
    // palette once the layout makes it a child.
    colours.setColor(QPalette::Window, colours.color(QPalette::ToolTipBase));
    colours.setColor(QPalette::WindowText, colours.color(QPalette::ToolTipText));
    setPalette(colours);

    dbupdateprog = new scanner::BusyCircle;
    dbupdateprog->setObjectName(QStringLiteral("dbupdateprog"));
    Label1 = new QLabel(QStringLiteral("Importing database..."));
    Label1->setObjectName(QStringLiteral("Label1"));
    dbupdateprog2 = new QProgressBar;
    dbupdateprog2->setObjectName(QStringLiteral("dbupdateprog2"));
    dbupdateprog2->setRange(0, 100);
    dbupdateprog2->setValue(0);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(dbupdateprog, 0, Qt::AlignHCenter);
    layout->addWidget(Label1, 0, Qt::AlignHCenter);
    layout->addWidget(dbupdateprog2);
    if (owner) move(owner->geometry().center() - rect().center());
}
