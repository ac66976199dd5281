#pragma once
// The repair's progress window: a small tool window with one progress bar,
// created hidden with the main window and shown only while a repair runs.
#include <QWidget>

class QProgressBar;

class Tfquarantine : public QWidget {
    Q_OBJECT
public:
    explicit Tfquarantine(QWidget* owner);
    // Shows the window without blocking, centred on its owner.
    void showCentred();

    QProgressBar* Progress = nullptr;
};
