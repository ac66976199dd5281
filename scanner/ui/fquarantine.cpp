/*
 * Builds the repair's progress window, a fixed-size tool window holding one progress bar that runs
 * from 0 to 100 and starts at 0. showCentred places it over its owner's frame before showing it.
 */
#include "scanner/ui/fquarantine.h"

#include <QProgressBar>

Tfquarantine::Tfquarantine(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("fquarantine"));
    setWindowTitle(QStringLiteral("Quarantine"));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setFixedSize(291, 32);
    Progress = new QProgressBar(this);
    Progress->setObjectName(QStringLiteral("Progress"));
    Progress->setGeometry(8, 8, 275, 17);
    Progress->setRange(0, 100);
    Progress->setValue(0);
}

void Tfquarantine::showCentred() {
    const QWidget* owner = parentWidget();
    // The owner's frame centre minus this window's own centre gives the top-left corner that
    // centres it. Without an owner the window shows wherever it already is.
    if (owner) move(owner->frameGeometry().center() - rect().center());
    show();
}
