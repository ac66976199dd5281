#pragma once
// The database update's progress window: borderless, on the tooltip colour,
// with a busy animation, "Importing database..." and a percentage bar.
#include <QWidget>

class QLabel;
class QProgressBar;
class QTimer;

namespace scanner {

// A circular busy animation that steps every 100 ms while shown.
class BusyCircle : public QWidget {
    Q_OBJECT
public:
    explicit BusyCircle(QWidget* parent = nullptr);
    int step() const { return step_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* timer_;
    int step_ = 0;
};

}  // namespace scanner

class Tfdbupdating : public QWidget {
    Q_OBJECT
public:
    // Centred on the owner, whose child window it is.
    explicit Tfdbupdating(QWidget* owner);

    scanner::BusyCircle* dbupdateprog = nullptr;
    QLabel* Label1 = nullptr;
    QProgressBar* dbupdateprog2 = nullptr;
};
