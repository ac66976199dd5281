#pragma once
// The programs' application object: an exception that escapes the handling
// of any event goes to the exception handler (the program's log) and the
// program goes on.
#include <QApplication>
#include <QIcon>
#include <functional>
#include <string>

namespace desktop {

using ExceptionHandler = std::function<void(const std::string& message)>;

// Runs the action; an exception escaping it goes to the handler.
void RunGuarded(const std::function<void()>& action, const ExceptionHandler& handler);

// The icon in the image file at path, read only when it is a regular file
// (a FIFO there would hold the start up for good); a null icon otherwise.
QIcon IconFile(const std::string& path);

class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    void setExceptionHandler(ExceptionHandler handler);
    bool notify(QObject* receiver, QEvent* event) override;

private:
    ExceptionHandler handler_;
};

}  // namespace desktop
