/*
 * Checks the system readers of platform. The processor name must be non-empty and at most 48
 * characters. The OS description must end in " 64-bit" exactly when uname reports x86_64 or
 * aarch64, with no doubled or trailing blank. Memory figures must be plausible, and any one of
 * five environment variables must mark a session as remote. Mount listings must be sorted, unique
 * and free of /proc and /sys, and are also checked against a fixed mount table.
 */
#include "platform/system_info.h"

#include <sys/utsname.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "platform/mounts.h"

namespace {

using namespace platform;

TEST(SystemInfo, ReadersGiveTheStatedForms) {
    const std::string processor = processorName();
    EXPECT_FALSE(processor.empty());
    EXPECT_LE(processor.size(), 48u);

    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    const std::string machine = names.machine;
    const std::string os = osDescription();
    // Only these two machine names count as 64-bit here; on any other machine the description must
    // not carry the suffix.
    const bool is64 = machine == "x86_64" || machine == "aarch64";
    EXPECT_EQ(os.ends_with(" 64-bit"), is64) << os;
    EXPECT_EQ(os.find("  "), std::string::npos) << os;
    EXPECT_FALSE(os.ends_with(" ")) << os;

    const MemoryStatus memory = memoryStatus();
    EXPECT_GT(memory.totalPhysical, 1024u * 1024u);
    EXPECT_LE(memory.memoryLoad, 100u);
}

TEST(SystemInfo, OsDescriptionSeparatesThePartsThatAreThereByOneBlank) {
    const struct {
        const char* product;
        const char* servicePack;
        bool is64;
        const char* expected;
    } cases[] = {
        {"Debian GNU/Linux 12 (bookworm)", "", true, "Debian GNU/Linux 12 (bookworm) 64-bit"},
        {"Debian GNU/Linux 12 (bookworm)", "", false, "Debian GNU/Linux 12 (bookworm)"},
        {"Windows XP", "Service Pack 3", false, "Windows XP Service Pack 3"},
        {"Windows 7", "Service Pack 1", true, "Windows 7 Service Pack 1 64-bit"},
        {"", "", true, "64-bit"},
    };
    // In the last case both parts are empty, so the suffix must stand alone with no leading blank.
    for (const auto& c : cases)
        EXPECT_EQ(osDescription(c.product, c.servicePack, c.is64), c.expected) << c.product << '|' << c.servicePack;
}

TEST(SystemInfo, RemoteSessionFromTheEnvironment) {
    const char* variables[] = {"SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY", "XRDP_SESSION", "VNCDESKTOP"};
    std::optional<std::string> saved[std::size(variables)];
    // All five variables are saved and cleared first, so the shell running the test cannot spoil
    // the first false answer; they are set back at the end.
    for (std::size_t i = 0; i < std::size(variables); ++i) {
        if (const char* v = std::getenv(variables[i])) saved[i] = v;
        unsetenv(variables[i]);
    }
    EXPECT_FALSE(isRemoteSession());
    for (const char* variable : variables) {
        // Each variable is set alone and cleared after its check, so each one on its own must make
        // the session remote.
        setenv(variable, "10.0.0.1 50000 10.0.0.2 22", 1);
        EXPECT_TRUE(isRemoteSession()) << variable;
        unsetenv(variable);
    }
    for (std::size_t i = 0; i < std::size(variables); ++i)
        if (saved[i]) setenv(variables[i], saved[i]->c_str(), 1);
}

TEST(Mounts, FileSystemsSortedWithoutPseudoOnes) {
    const auto mounts = mountedFileSystems();
    ASSERT_FALSE(mounts.empty());
    EXPECT_TRUE(std::is_sorted(mounts.begin(), mounts.end()));
    EXPECT_EQ(std::adjacent_find(mounts.begin(), mounts.end()), mounts.end());
    EXPECT_NE(std::find(mounts.begin(), mounts.end(), "/"), mounts.end());
    for (const auto& m : mounts) {
        EXPECT_NE(m, "/proc");
        EXPECT_NE(m, "/sys");
        EXPECT_FALSE(m.starts_with("/sys/")) << m;
        EXPECT_FALSE(m.starts_with("/proc/")) << m;
    }
}

TEST(Mounts, ParsesEscapesAndSkipsSystemTmpfs) {
    const std::string text =
        "/dev/sdb1 /media/usb\\040stick vfat rw 0 0\n"
        "tmpfs /run/user/1000 tmpfs rw 0 0\n"
        "tmpfs /tmp tmpfs rw 0 0\n"
        "overlay / overlay rw 0 0\n"
        "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
        "/dev/sda1 /home ext4 rw 0 0\n"
        "/dev/sda1 /home ext4 rw 0 0\n"
        "broken\n";
    // From this text: / and /home are kept (the duplicate /home only once), the \040 escape
    // becomes a blank, and /tmp stays. The tmpfs under /run/user, the cgroup mount under /sys and
    // the one-field line are dropped, and the result is sorted.
    EXPECT_EQ(mountedFileSystems(text), (std::vector<std::string>{"/", "/home", "/media/usb stick", "/tmp"}));
}

}  // namespace
