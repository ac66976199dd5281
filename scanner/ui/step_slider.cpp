/*
 * Builds a horizontal slider whose single step, page step and tick interval are all one step size.
 * An off-grid value is snapped and set again, and only on-grid values are emitted as
 * stepValueChanged.
 */
#include "scanner/ui/step_slider.h"

#include <cmath>

namespace scanner {

StepSlider::StepSlider(int minimum, int maximum, int step, QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setRange(minimum, maximum);
    setSingleStep(step);
    setPageStep(step);
    setTickInterval(step);
    setTickPosition(QSlider::TicksBelow);
    connect(this, &QSlider::valueChanged, this, [this](int value) {
        const int grid = singleStep();
        // The grid counts from the minimum. With minimum 0 and step 5, 7 gives 7/5 = 1.4, which
        // rounds to 1 and snaps to 5, while 8 gives 1.6, which rounds to 2 and snaps to 10. With
        // minimum 2, the grid is 2, 7, 12.
        const int snapped = this->minimum() + static_cast<int>(std::lround(double(value - this->minimum()) / grid)) * grid;
        if (snapped != value) {
            setValue(snapped);  // emits again with the snapped value
            return;
        }
        Q_EMIT stepValueChanged(value);
    });
}

}  // namespace scanner
