#pragma once
// Runs a piece of a test as a user who cannot write what the test made
// read-only: in a child process of the test, which drops root to the user
// nobody first (a test not run as root is such a user already).
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <vector>

namespace testing_support {

inline constexpr unsigned kNobody = 65534;

// The body's result (0 to 255), or -1 when the child could not run it or
// ended by a signal. As root the user is a member of groups besides its own.
int RunAsOtherUser(const std::function<int()>& body, const std::vector<gid_t>& groups = {});

// Lets the other user reach the sandbox's folders (mode 0755 from the root
// down to the folder) and, as root, gives it the folder itself.
void OpenToOtherUser(const std::filesystem::path& sandboxRoot, const std::filesystem::path& folder, bool give);

}  // namespace testing_support
