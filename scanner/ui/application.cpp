#include "scanner/ui/application.h"

#include <exception>

namespace scanner {

void RunGuarded(const std::function<void()>& action, const ExceptionHandler& handler) {
    try {
        action();
    } catch (const std::exception& e) {
        if (handler) handler(e.what());
    } catch (...) {
        if (handler) handler("Unknown exception");
    }
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

void Application::setExceptionHandler(ExceptionHandler handler) { handler_ = std::move(handler); }

bool Application::notify(QObject* receiver, QEvent* event) {
    bool result = false;
    RunGuarded([&] { result = QApplication::notify(receiver, event); }, handler_);
    return result;
}

}  // namespace scanner
