// Texts written to a descriptor from a thread of its own: a reader that
// reads gets every one in order, also from a non-blocking descriptor; one
// that does not read never holds the writer, and its end waits only the
// stall time, or not at all once the interrupt descriptor is readable.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/background_writer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string Line(int i) { return "line " + std::to_string(i) + std::string(100, '.') + '\n'; }

TEST(BackgroundWriter, AReaderGetsEveryTextInOrderAndOneThatDoesNotReadHoldsNothing) {
    constexpr int kLines = 5000;  // far more than a pipe holds
    ::signal(SIGPIPE, SIG_IGN);  // as the programs' unattended runs have it
    enum class Reader { Reads, ReadsLate, ReadsSlowly, None };
    const struct {
        const char* name;
        Reader reader;
        bool nonBlocking;  // as a caller may leave the pipe
        bool interrupted;  // a termination signal came
    } cases[] = {
        {"a reader that reads", Reader::Reads, false, false},
        {"a reader that does not read", Reader::None, false, false},
        {"a non-blocking pipe read from a little later", Reader::ReadsLate, true, false},
        {"a slow reader and a termination signal", Reader::ReadsSlowly, false, true},
    };
    std::string expected;
    for (int i = 0; i < kLines; ++i) expected += Line(i);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int pipeFds[2], interrupt[2];
        ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(interrupt, O_CLOEXEC), 0);
        if (c.nonBlocking) ::fcntl(pipeFds[1], F_SETFL, O_NONBLOCK);
        if (c.interrupted) {
            ASSERT_EQ(::write(interrupt[1], "", 1), 1);
        }
        std::string received;
        std::atomic<bool> stop = false;
        std::thread reader;
        if (c.reader != Reader::None) {
            // The slow one takes 1,000 bytes every 20 ms (a page of the pipe
            // frees well within the stall time) until it is stopped.
            const bool slow = c.reader == Reader::ReadsSlowly;
            if (slow) ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
            reader = std::thread([&, slow] {
                if (c.reader == Reader::ReadsLate) std::this_thread::sleep_for(100ms);
                char buffer[4096];
                for (ssize_t n = 1; n != 0 && !stop;) {
                    n = ::read(pipeFds[0], buffer, slow ? 1000 : sizeof buffer);
                    if (n > 0) received.append(buffer, n);
                    if (slow) std::this_thread::sleep_for(20ms);
                }
            });
        }
        const auto start = Clock::now();
        {
            platform::BackgroundWriter writer(pipeFds[1], 1s, interrupt[0]);
            for (int i = 0; i < kLines; ++i) writer.write(Line(i));
            EXPECT_LT(Clock::now() - start, 2s);  // never waited for the reader
        }
        EXPECT_LT(Clock::now() - start, 4s);  // its end waited the stall, not for ever
        stop = c.reader == Reader::ReadsSlowly;
        if (c.reader == Reader::Reads || c.reader == Reader::ReadsLate) {
            ::close(pipeFds[1]);
            reader.join();
            EXPECT_EQ(received, expected);
            ::close(pipeFds[0]);
        } else {
            // The reader goes: the thread's last write fails, and it writes no more.
            if (reader.joinable()) reader.join();
            EXPECT_TRUE(expected.starts_with(received));
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
        }
        for (const int fd : interrupt) ::close(fd);
    }
}

}  // namespace
