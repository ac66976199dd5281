#pragma once
// Writes texts to a descriptor in order on a thread of its own, so that the
// caller never waits for a reader that does not read (a pipe to a pager left
// waiting, a terminal on hold): what the descriptor cannot take yet stays
// queued. The thread starts with the first text. A descriptor that another
// process left non-blocking is waited for as a blocking one.
#include <chrono>
#include <memory>
#include <string>

namespace platform {

class BackgroundWriter {
public:
    // interrupt, when not -1, is a descriptor whose readability ends the
    // wait at the end at once (a termination signal has come).
    explicit BackgroundWriter(int fd, std::chrono::milliseconds stall = std::chrono::seconds(2), int interrupt = -1);
    // Waits while the descriptor takes what is queued, until it has taken
    // nothing for the stall time or interrupt is readable; what it has not
    // taken then is dropped (a thread still held by the descriptor is left
    // to the process's end).
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // Never waits for the descriptor. After a failed write (the reader has
    // gone) texts are dropped.
    void write(std::string text);

private:
    struct Queue;
    std::shared_ptr<Queue> queue_;
    std::chrono::milliseconds stall_;
    int interrupt_;
};

}  // namespace platform
