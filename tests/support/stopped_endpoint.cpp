/*
 * Binds a Unix stream socket at the class's window socket path in the runtime folder and listens,
 * but never accepts. The destructor closes every descriptor and unlinks the path.
 */
#include "tests/support/stopped_endpoint.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "platform/special_folders.h"

namespace testing_support {

StoppedEndpoint::StoppedEndpoint(const std::string& lowerClassName, bool fullQueue) {
    const std::string& path = path_ = platform::runtimeFolder() + "/" + lowerClassName + ".window";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, fullQueue ? 0 : 8) != 0)
        throw std::runtime_error("cannot listen on " + path);
    // Non-blocking clients connect until one is refused, which marks the queue as full; they stay
    // open so that it stays full.
    while (fullQueue) {
        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(client);
            break;
        }
        queued_.push_back(client);
    }
}

StoppedEndpoint::~StoppedEndpoint() {
    for (const int client : queued_) ::close(client);
    ::close(fd_);
    ::unlink(path_.c_str());
}

}  // namespace testing_support
