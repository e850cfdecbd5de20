#pragma once
// A folder of little room for full-disk tests: a tmpfs of the test's own, mounted in a mount
// namespace of the test process (the machine sees nothing of it; processes the test starts
// afterwards see it). Where no namespace may be had (no privilege, or threads already running)
// it stays a plain folder and Mounted() says so.
#include <sched.h>
#include <sys/mount.h>

#include <QFile>
#include <QString>

namespace servicetest {

// Call before the test process starts a thread; true when mounts of its own are possible.
inline bool PrivateMounts() {
    static const bool ok =
        ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return ok;
}

class TSmallDisk {
public:
    explicit TSmallDisk(const QString &path) : FPath(path) {
        if (PrivateMounts()) FMounted = ::mount("tmpfs", path.toLocal8Bit().constData(), "tmpfs", 0, "size=1m") == 0;
    }
    ~TSmallDisk() {
        if (FMounted) ::umount2(FPath.toLocal8Bit().constData(), MNT_DETACH);
    }
    TSmallDisk(const TSmallDisk &) = delete;
    TSmallDisk &operator=(const TSmallDisk &) = delete;
    bool Mounted() const { return FMounted; }

    // Takes every byte left.
    void Fill() {
        QFile f(FPath + "/filler");
        if (!f.open(QIODevice::WriteOnly)) return;
        QByteArray block(4096, 'x');
        while (f.write(block) == block.size()) {
        }
        for (int size = 2048; size > 0; size /= 2)
            while (f.write(block.left(size)) == size) {
            }
        f.flush();
    }
    void Free() { QFile::remove(FPath + "/filler"); }

private:
    QString FPath;
    bool FMounted = false;
};

}  // namespace servicetest
