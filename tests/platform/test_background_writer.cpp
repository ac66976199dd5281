// Texts written to a descriptor from a thread of its own: a reader that
// reads gets every one in order; one that does not read never holds the
// writer, and its end waits only the stall time.
#include <gtest/gtest.h>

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
    for (const bool reads : {true, false}) {
        SCOPED_TRACE(reads ? "a reader that reads" : "a reader that does not read");
        int pipeFds[2];
        ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        std::string received;
        std::thread reader;
        if (reads)
            reader = std::thread([&] {
                char buffer[4096];
                for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, n);
            });
        const auto start = Clock::now();
        {
            platform::BackgroundWriter writer(pipeFds[1], 300ms);
            for (int i = 0; i < kLines; ++i) writer.write(Line(i));
            EXPECT_LT(Clock::now() - start, 2s);  // never waited for the reader
        }
        EXPECT_LT(Clock::now() - start, 4s);  // its end waited the stall, not for ever
        if (reads) {
            ::close(pipeFds[1]);
            reader.join();
            std::string expected;
            for (int i = 0; i < kLines; ++i) expected += Line(i);
            EXPECT_EQ(received, expected);
            ::close(pipeFds[0]);
        } else {
            // The reader goes: the thread's last write fails, and it writes no more.
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
        }
    }
}

}  // namespace
