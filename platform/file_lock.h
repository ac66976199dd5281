#pragma once
// An exclusive advisory lock (flock) on a lock file, tried once without
// waiting and held for the object's life. Only programs that take the same
// lock are kept out.
#include <string>

namespace platform {

class FileLock {
public:
    // Creates the lock file when missing.
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace platform
