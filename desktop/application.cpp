#include "desktop/application.h"

#include <QPixmap>
#include <exception>

#include "common/product_info.h"
#include "platform/file_util.h"

namespace desktop {

void RunGuarded(const std::function<void()>& action, const ExceptionHandler& handler) {
    try {
        action();
    } catch (const std::exception& e) {
        if (handler) handler(e.what());
    } catch (...) {
        if (handler) handler("Unknown exception");
    }
}

QIcon IconFile(const std::string& path) {
    const auto content = platform::files::readAll(path);
    QPixmap image;
    if (!content || !image.loadFromData(reinterpret_cast<const uchar*>(content->data()), static_cast<uint>(content->size())))
        return {};
    return QIcon(image);
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    // No display name: the platform would append it to every window title.
    setApplicationVersion(QString::fromUtf8(common::kProductVersion.data(), common::kProductVersion.size()));
}

void Application::setExceptionHandler(ExceptionHandler handler) { handler_ = std::move(handler); }

bool Application::notify(QObject* receiver, QEvent* event) {
    bool result = false;
    RunGuarded([&] { result = QApplication::notify(receiver, event); }, handler_);
    return result;
}

}  // namespace desktop
