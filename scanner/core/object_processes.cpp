/*
 * Picks from a process list the IDs whose image path equals the object's path, or, for an image
 * known only by its name, equals the path's last part.
 */
#include "scanner/core/object_processes.h"

namespace scanner {

std::vector<std::uint32_t> ProcessesOfObject(const std::vector<platform::ProcessInfo>& processes,
                                             const std::string& path) {
    const std::string file = path.substr(path.rfind('/') + 1);
    std::vector<std::uint32_t> ids;
    for (const auto& process : processes) {
        if (process.imagePath.empty()) continue;
        const bool nameOnly = process.imagePath.find('/') == std::string::npos;
        if (process.imagePath == (nameOnly ? file : path)) ids.push_back(process.id);
    }
    return ids;
}

}  // namespace scanner
