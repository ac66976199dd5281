#pragma once
// A label that reports a click of the left mouse button, shown with a hand
// cursor: link labels and clickable pictures.
#include <QLabel>

namespace scanner {

class ClickableLabel : public QLabel {
    Q_OBJECT
public:
    explicit ClickableLabel(QWidget* parent = nullptr);

Q_SIGNALS:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace scanner
