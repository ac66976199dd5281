/*
 * Emits clicked for a left-button release over the label and shows a hand cursor.
 */
#include "scanner/ui/clickable_label.h"

#include <QMouseEvent>

namespace scanner {

ClickableLabel::ClickableLabel(QWidget* parent) : QLabel(parent) { setCursor(Qt::PointingHandCursor); }

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event) {
    // A release dragged outside the label emits nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT clicked();
    QLabel::mouseReleaseEvent(event);
}

}  // namespace scanner
