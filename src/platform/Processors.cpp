#include "platform/Processors.h"

#if defined(__linux__)
#include <sched.h>
#endif

namespace platform {

#if defined(__linux__)

int CurrentProcessor() {
    return sched_getcpu();
}

void LeaveProcessor(int Processor) {
    cpu_set_t allowed;
    if (Processor < 0 || Processor >= CPU_SETSIZE || sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    cpu_set_t others = allowed;
    CPU_CLR(Processor, &others);
    if (CPU_COUNT(&others) == 0) return;
    // Setting the narrower set moves the thread at once; the process's whole set is then
    // given back, and the thread stays where it was put until the scheduler moves it.
    if (sched_setaffinity(0, sizeof others, &others) == 0) sched_setaffinity(0, sizeof allowed, &allowed);
}

#else

int CurrentProcessor() {
    return -1;
}

void LeaveProcessor(int) {}

#endif

}  // namespace platform
