/*
 * Routes every event delivery through RunGuarded, so an exception thrown while an event is handled
 * reaches the installed handler instead of leaving the event loop.
 */
#include "scanner/ui/application.h"

#include <exception>

#include "scanner/core/product_info.h"

namespace scanner {

void RunGuarded(const std::function<void()>& action, const ExceptionHandler& handler) {
    try {
        action();
    } catch (const std::exception& e) {
        // Without a handler the exception is swallowed; anything not derived from std::exception
        // is reported as "Unknown exception".
        if (handler) handler(e.what());
    } catch (...) {
        if (handler) handler("Unknown exception");
    }
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    // No display name: the platform would append it to every window title.
    setApplicationVersion(QString::fromUtf8(kProductVersion.data(), kProductVersion.size()));
}

void Application::setExceptionHandler(ExceptionHandler handler) { handler_ = std::move(handler); }

bool Application::notify(QObject* receiver, QEvent* event) {
    bool result = false;
    RunGuarded([&] { result = QApplication::notify(receiver, event); }, handler_);
    return result;
}

}  // namespace scanner
