#include "StopRequest.h"

#include <pthread.h>

#include <csignal>

namespace cli {

namespace {
sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
}  // namespace

// Every thread inherits the blocked signals; the waiting one alone takes them, with sigwait.
void PrepareStopRequest() {
    sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WaitForStopRequest() {
    sigset_t set = StopSignals();
    int sig = 0;
    sigwait(&set, &sig);
}

}  // namespace cli
