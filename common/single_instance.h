#pragma once
#include <memory>
#include <string>

#include "platform/window_messages.h"

namespace common {

// Holds the named mutex; when another instance holds it, brings that
// instance's main window (found by class) forward and returns nullptr:
// this start must end with exit code 0.
std::unique_ptr<platform::NamedMutex> EnsureSingleInstance(const std::string& mutexName,
                                                           const std::string& windowClass);

}  // namespace common
