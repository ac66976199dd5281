#pragma once
// The running processes of an object file.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/processes.h"

namespace scanner {

// IDs of the processes whose image path equals path byte for byte; an image
// known by its file name only is compared with path's file name.
std::vector<std::uint32_t> ProcessesOfObject(const std::vector<platform::ProcessInfo>& processes,
                                             const std::string& path);

}  // namespace scanner
