#pragma once
// Options the scan reads at each object while the window may change them
// from its own thread.
#include <atomic>

namespace scanner {

struct ScanOptions {
    std::atomic<bool> heuristics{true};
    std::atomic<int> heuristicLevel{85};  // the scanner's byte value, 50..100
};

}  // namespace scanner
