#include "desktop/application.h"

#include <exception>
#include <utility>
#include <vector>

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

QPixmap PictureFile(const std::string& path) {
    const auto content = platform::files::readAll(path);
    QPixmap picture;
    if (!content || !picture.loadFromData(reinterpret_cast<const uchar*>(content->data()), static_cast<uint>(content->size())))
        return {};
    return picture;
}

QIcon IconFile(const std::string& path) {
    const QPixmap picture = PictureFile(path);
    return picture.isNull() ? QIcon() : QIcon(picture);
}

namespace {

// QT_QPA_PLATFORM as the caller or the display probe set it, when the
// offscreen platform was put behind it, and what the toolkit said while it
// started its platform.
QByteArray askedPlatform;
QtMessageHandler heldHandler = nullptr;
std::vector<std::pair<QtMsgType, QString>> heldNotices;

void HoldNotice(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) return heldHandler(type, context, message);
    heldNotices.emplace_back(type, message);
}

int& WithOffscreenFallback(int& argc) {
    const QByteArray asked = qgetenv("QT_QPA_PLATFORM");
    if (asked.isEmpty()) return argc;  // the toolkit's own choice, made among the displays that answer
    for (const QByteArray& platform : asked.split(';'))
        if (platform.split(':').constFirst().trimmed() == "offscreen") return argc;
    askedPlatform = asked;
    qputenv("QT_QPA_PLATFORM", asked + ";offscreen");
    heldHandler = qInstallMessageHandler(HoldNotice);
    return argc;
}

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(WithOffscreenFallback(argc), argv) {
    if (!askedPlatform.isEmpty()) {
        qInstallMessageHandler(heldHandler);
        QStringList notices;
        for (const auto& [type, message] : heldNotices) notices << message;
        if (platformName() == QLatin1String("offscreen")) {
            failedPlatform_ = QString::fromLocal8Bit(askedPlatform);
            platformFailure_ = notices.join(QStringLiteral("; "));
        } else {
            for (const auto& [type, message] : heldNotices) heldHandler(type, QMessageLogContext(), message);
        }
        qputenv("QT_QPA_PLATFORM", askedPlatform);  // as asked, for the programs this one starts
        askedPlatform.clear();
        heldNotices.clear();
    }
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
