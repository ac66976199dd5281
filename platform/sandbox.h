#pragma once
// One environment variable, NORVASK_SANDBOX, redirects every root of the
// platform layers (home, XDG folders, registry hives, runtime dir) into one
// folder, so that tests never touch the real user's files.
#include <string>

namespace platform {

inline constexpr const char* kSandboxVariable = "NORVASK_SANDBOX";

// The sandbox root, or empty when none is set.
std::string sandboxRoot();

}  // namespace platform
