/*
 * Runs a test body in a forked child that, as root, drops to the user nobody with the given
 * groups, and returns the body's exit status; the second helper opens a chain of folders to that
 * user.
 */
#include "tests/support/other_user.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace testing_support {

namespace fs = std::filesystem;

int RunAsOtherUser(const std::function<int()>& body, const std::vector<gid_t>& groups) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        // Groups first, then group, then user, since after setuid the child can no longer change
        // the others; a failed step or a throwing body exits 255.
        if (::geteuid() == 0 && (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(kNobody) != 0 ||
                                 ::setuid(kNobody) != 0))
            ::_exit(255);
        int result = 255;
        try {
            result = body();
        } catch (...) {
        }
        ::_exit(result);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

void OpenToOtherUser(const fs::path& sandboxRoot, const fs::path& folder, bool give) {
    // Walks upward from folder and stops at the sandbox root or the file system root; e.g.
    // root/a/b sets b, a and root to 0755.
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
        fs::permissions(at, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
        if (at == sandboxRoot || at == at.root_path()) break;
    }
    if (give && ::geteuid() == 0 && ::chown(folder.c_str(), kNobody, kNobody) != 0)
        throw std::runtime_error("cannot give " + folder.string() + " to the other user");
}

}  // namespace testing_support
