/*
 * Holds an exclusive flock on a file for as long as the descriptor in FFd stays open; -1 there
 * means that no lock is held.
 */
#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

TInstanceLock::~TInstanceLock() {
    Unlock();
}

bool TInstanceLock::TryLock(const std::string &path) {
    Unlock();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // LOCK_NB makes a lock held elsewhere fail at once instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    FFd = fd;
    return true;
}

void TInstanceLock::Unlock() {
    if (FFd < 0) return;
    ::close(FFd);  // the lock goes with the last descriptor
    FFd = -1;
}

bool TInstanceLock::Locked() const {
    return FFd >= 0;
}

}  // namespace platform
