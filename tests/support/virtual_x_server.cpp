#include "tests/support/virtual_x_server.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

VirtualXServer::VirtualXServer() {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return;
    const std::string fd = std::to_string(pipeFds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "800x600x24", nullptr};
    pid_ = fork();
    if (pid_ == 0) {
        // The server ends with this test program, even when the program crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(pipeFds[0]);
        execvp(argv[0], const_cast<char**>(argv));
        _exit(127);
    }
    close(pipeFds[1]);
    // The server writes its display number and a line end once it accepts clients.
    std::string number;
    char c = 0;
    while (pid_ > 0 && read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
    close(pipeFds[0]);
    if (!number.empty()) display_ = ":" + number;
}

VirtualXServer::~VirtualXServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

}  // namespace testing_support
