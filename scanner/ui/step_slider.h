#pragma once
// A horizontal slider whose value keeps to a grid of steps: a position
// between two steps moves to the nearest one.
#include <QSlider>

namespace scanner {

class StepSlider : public QSlider {
    Q_OBJECT
public:
    StepSlider(int minimum, int maximum, int step, QWidget* parent = nullptr);

Q_SIGNALS:
    // Each value the slider takes on its grid.
    void stepValueChanged(int value);
};

}  // namespace scanner
