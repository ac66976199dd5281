#pragma once
// Mounted file systems that hold files.
#include <string>
#include <vector>

namespace platform {

// Mount points from /proc/self/mounts, sorted by path, each once; pseudo file
// systems (proc, sysfs, cgroup, devtmpfs, ...) and tmpfs below /run, /dev,
// /sys and /proc are left out.
std::vector<std::string> mountedFileSystems();
// The same from the text of a mounts file.
std::vector<std::string> mountedFileSystems(const std::string& mountsText);

}  // namespace platform
