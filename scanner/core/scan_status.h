#pragma once
// What the window shows of a running scan (current object, counts, bar
// positions), kept by the worker and taken by the window at its own pace:
// changes between two takes cost the worker no more than a store.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace scanner {

class ScanStatus {
public:
    struct Snapshot {
        std::string object;
        std::int32_t scanned = 0;
        std::int32_t found = 0;
        int fileProgress = 0;
        int archiveProgress = 0;
    };

    // Each returns true for the first change after a take(): the reader is
    // to be woken then, and only then.
    bool setCurrentObject(const std::string& text);
    bool setCounts(std::int32_t scanned, std::int32_t found);
    bool setFileProgress(int percent);
    bool setArchiveProgress(int percent);

    // The state, when it changed since the last take.
    std::optional<Snapshot> take();

private:
    template <typename Change>
    bool change(const Change& apply);

    std::mutex mutex_;
    Snapshot state_;
    bool changed_ = false;
};

}  // namespace scanner
