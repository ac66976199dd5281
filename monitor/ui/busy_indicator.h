#pragma once
// A circular busy indicator: a ring of segments whose active segment moves
// one step every 100 ms while the control is enabled.
#include <QColor>
#include <QWidget>

class QTimer;

namespace monitor {

class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(QWidget* parent = nullptr);
    QColor activeColor{0, 128, 0};        // green
    QColor inactiveColor{192, 192, 192};  // silver
    QColor transitionColor{0, 255, 0};    // lime
    int step() const { return step_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    static constexpr int kSegments = 12;
    QTimer* timer_;
    int step_ = 0;
};

}  // namespace monitor
