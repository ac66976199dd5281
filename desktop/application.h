#pragma once
// The programs' application object: an exception that escapes the handling
// of any event goes to the exception handler (the program's log) and the
// program goes on.
#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <functional>
#include <string>

namespace desktop {

using ExceptionHandler = std::function<void(const std::string& message)>;

// Runs the action; an exception escaping it goes to the handler.
void RunGuarded(const std::function<void()>& action, const ExceptionHandler& handler);

// The picture in the image file at path, read only when it is a regular file
// (a FIFO there would hold the start up for good); a null picture otherwise.
QPixmap PictureFile(const std::string& path);
QIcon IconFile(const std::string& path);

// The application object starts the window platform that QT_QPA_PLATFORM
// asks for with the offscreen platform behind it: a platform that cannot
// start (its plugin missing, its server refusing) is then told by
// failedPlatform(), never an abort.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    // The platforms asked for, when none of them started, else empty; and
    // what the toolkit said of them.
    const QString& failedPlatform() const { return failedPlatform_; }
    const QString& platformFailure() const { return platformFailure_; }
    void setExceptionHandler(ExceptionHandler handler);
    bool notify(QObject* receiver, QEvent* event) override;

private:
    ExceptionHandler handler_;
    QString failedPlatform_;
    QString platformFailure_;
};

}  // namespace desktop
