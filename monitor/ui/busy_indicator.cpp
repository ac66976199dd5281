/*
 * Draws a spinner of kSegments strokes. A 100 ms timer advances step_ modulo the segment count and
 * repaints, and changeEvent starts or stops that timer as the enabled state changes.
 */
#include "monitor/ui/busy_indicator.h"

#include <QEvent>
#include <QPainter>
#include <QTimer>

namespace monitor {

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % kSegments;
        update();
    });
    timer_->start();
}

void BusyIndicator::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        if (isEnabled()) timer_->start();
        else timer_->stop();
    }
    QWidget::changeEvent(event);
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal radius = std::min(width(), height()) / 2.0;
    painter.translate(width() / 2.0, height() / 2.0);
    for (int i = 0; i < kSegments; ++i) {
        // Adding kSegments keeps the operand non-negative: with step_ 0, segment 11 gets
        // (0-11+12)%12 = 1, the transition color, and segment 0 gets the active one.
        const int distance = (step_ - i + kSegments) % kSegments;
        const QColor color = distance == 0 ? activeColor : distance == 1 ? transitionColor : inactiveColor;
        painter.setPen(QPen(color, radius / 5, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.85));
        painter.rotate(360.0 / kSegments);
    }
}

}  // namespace monitor
