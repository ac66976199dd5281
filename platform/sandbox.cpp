/*
 * Reads the sandbox root from its environment variable; unset gives empty.
 */
#include "platform/sandbox.h"

#include <cstdlib>

namespace platform {

std::string sandboxRoot() {
    const char* root = std::getenv(kSandboxVariable);
    return root ? std::string(root) : std::string();
}

}  // namespace platform
