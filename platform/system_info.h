#pragma once
// System readers: processor brand, OS product name, memory status, remote session.
#include <cstdint>
#include <string>

namespace platform {

// The processor's brand string, at most 48 characters.
std::string processorName();
// Product name, service-pack text and "64-bit" on a 64-bit system, the
// parts that are not empty separated by one blank.
std::string osDescription();
std::string osDescription(const std::string& product, const std::string& servicePack, bool is64);

struct MemoryStatus {
    std::uint32_t memoryLoad = 0;  // percent in use
    std::uint64_t totalPhysical = 0;
};
MemoryStatus memoryStatus();

// True in a remote (SSH, RDP, VNC) session.
bool isRemoteSession();

}  // namespace platform
