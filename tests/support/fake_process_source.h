#pragma once
// A process list that exists only in the test: the code under test examines
// and ends nothing but what the test puts here. Ending a process removes it
// from the list; with endChildren set the child is really killed first, so
// only the test's own children are ever signalled.
#include <signal.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/processes.h"

namespace testing_support {

class FakeProcessSource : public platform::ProcessSource {
public:
    struct Entry {
        std::uint32_t id;
        std::optional<std::string> exe;  // nullopt: a kernel thread
        std::uint64_t startTime = 0;
    };
    void add(std::uint32_t id, std::optional<std::string> exe, std::uint64_t startTime = 0) {
        const std::lock_guard lock(mutex_);
        entries_.push_back({id, std::move(exe), startTime});
    }
    void clear() {
        const std::lock_guard lock(mutex_);
        entries_.clear();
    }
    std::vector<std::uint32_t> terminated() const {
        const std::lock_guard lock(mutex_);
        return terminated_;
    }
    int listCalls() const {
        const std::lock_guard lock(mutex_);
        return listCalls_;
    }

    std::vector<std::uint32_t> ids() override {
        const std::lock_guard lock(mutex_);
        ++listCalls_;
        std::vector<std::uint32_t> ids;
        for (const auto& entry : entries_) ids.push_back(entry.id);
        return ids;
    }
    std::optional<std::string> exe(std::uint32_t id) override {
        const std::lock_guard lock(mutex_);
        for (const auto& entry : entries_)
            if (entry.id == id) return entry.exe;
        return std::nullopt;
    }
    // The image file's identity, with the entry's start time.
    std::optional<platform::ProcessIdentity> identity(std::uint32_t id) override {
        auto identity = ProcessSource::identity(id);
        const std::lock_guard lock(mutex_);
        for (const auto& entry : entries_)
            if (entry.id == id && identity) identity->startTime = entry.startTime;
        return identity;
    }
    std::vector<std::string> commandLine(std::uint32_t) override { return {}; }
    std::string workingFolder(std::uint32_t) override { return {}; }
    std::string environmentVariable(std::uint32_t, const std::string&) override { return {}; }
    bool terminate(std::uint32_t id) override {
        const std::lock_guard lock(mutex_);
        terminated_.push_back(id);
        const auto erased = std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
        if (erased && endChildren) ::kill(static_cast<pid_t>(id), SIGKILL);
        return erased > 0;
    }

    bool endChildren = false;  // set only when every entry is a child of the test

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> terminated_;
    int listCalls_ = 0;
};

}  // namespace testing_support
