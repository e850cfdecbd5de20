#pragma once

#include <string>

namespace platform {

// A lock held on a file for as long as this object lives, for one running copy per user.
// The system releases it when the holder ends, however it ends, so a copy that was killed
// never keeps the next one out (whatever process now has its number).
class TInstanceLock {
public:
    TInstanceLock() = default;
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock &) = delete;
    TInstanceLock &operator=(const TInstanceLock &) = delete;

    // Takes the lock on `path` (made when missing) without waiting; false when another
    // holder has it or the file cannot be opened.
    bool TryLock(const std::string &path);
    void Unlock();
    bool Locked() const;

private:
#ifdef _WIN32
    void *FHandle = nullptr;
#else
    int FFd = -1;
#endif
};

}  // namespace platform
