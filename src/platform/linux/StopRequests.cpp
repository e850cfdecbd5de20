#include "platform/StopRequests.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace platform {

namespace {

int Pipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void OnStopSignal(int sig) {
    const int saved = errno;
    const char c = static_cast<char>(sig);
    [[maybe_unused]] auto n = ::write(Pipe[1], &c, 1);
    errno = saved;
}

}  // namespace

void InstallStopRequests() {
    if (Pipe[0] < 0 && ::pipe2(Pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : kSignals) ::sigaction(sig, &sa, nullptr);
}

void RemoveStopRequests() {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals) ::sigaction(sig, &sa, nullptr);
}

int StopRequestDescriptor() {
    return Pipe[0];
}

bool TakeStopRequests() {
    if (Pipe[0] < 0) return false;
    bool any = false;
    char buf[16];
    for (;;) {
        const ssize_t n = ::read(Pipe[0], buf, sizeof buf);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return any;
    }
}

void WaitForStopRequest() {
    InstallStopRequests();
    for (;;) {
        pollfd p{Pipe[0], POLLIN, 0};
        if (::poll(&p, 1, -1) > 0 && TakeStopRequests()) return;
    }
}

}  // namespace platform
