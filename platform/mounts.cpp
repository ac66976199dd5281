#include "platform/mounts.h"

#include <algorithm>
#include <array>
#include <sstream>
#include <string_view>

#include "platform/file_util.h"

namespace platform {
namespace {

constexpr std::array<std::string_view, 24> kPseudoTypes = {
    "proc",      "sysfs",      "cgroup",    "cgroup2",  "devtmpfs",  "devpts",      "securityfs", "debugfs",
    "tracefs",   "pstore",     "bpf",       "mqueue",   "hugetlbfs", "configfs",    "fusectl",    "binfmt_misc",
    "autofs",    "rpc_pipefs", "nsfs",      "efivarfs", "selinuxfs", "fuse.portal", "ramfs",      "nfsd"};

constexpr std::array<std::string_view, 4> kSystemTrees = {"/run", "/dev", "/sys", "/proc"};

// Mount points write blanks and the like as octal escapes ("\040").
std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s.substr(i + 1, 3).find_first_not_of("01234567") == std::string_view::npos) {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool below(std::string_view path, std::string_view tree) {
    return path == tree || (path.starts_with(tree) && path.size() > tree.size() && path[tree.size()] == '/');
}

bool holdsFiles(const std::string& type, const std::string& mountPoint) {
    if (std::find(kPseudoTypes.begin(), kPseudoTypes.end(), type) != kPseudoTypes.end()) return false;
    if (type == "tmpfs")
        return std::none_of(kSystemTrees.begin(), kSystemTrees.end(),
                            [&](std::string_view tree) { return below(mountPoint, tree); });
    return true;
}

}  // namespace

std::vector<std::string> mountedFileSystems() {
    return mountedFileSystems(files::readAll("/proc/self/mounts").value_or(std::string()));
}

std::vector<std::string> mountedFileSystems(const std::string& mountsText) {
    std::vector<std::string> points;
    std::istringstream in(mountsText);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string device, mountPoint, type;
        if (!(fields >> device >> mountPoint >> type)) continue;
        mountPoint = unescape(mountPoint);
        if (holdsFiles(type, mountPoint)) points.push_back(mountPoint);
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

}  // namespace platform
