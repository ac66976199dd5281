#include "common/single_instance.h"

namespace common {

std::unique_ptr<platform::NamedMutex> EnsureSingleInstance(const std::string& mutexName,
                                                           const std::string& windowClass) {
    auto mutex = std::make_unique<platform::NamedMutex>(mutexName);
    if (!mutex->alreadyExists()) return mutex;  // also when the mutex could not be made at all
    if (const auto window = platform::findWindow(windowClass)) platform::setForegroundWindow(window);
    return nullptr;
}

}  // namespace common
