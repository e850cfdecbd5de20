#pragma once

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>

// The running program's per-user local socket: a second start finds it (and ends), and
// `vantrell-cli ctl` talks to the program through it.
//
// A request is one line "COMMAND[ ARGUMENT]\n"; "user-list" gives the byte length of the list
// text as its argument and the text follows. The answer is one line: "0 " + the result
// ("ok", or the status object) on success, "1 " + the reason on failure.
namespace control {

// $XDG_RUNTIME_DIR, else a folder of the user's own in the temporary folder.
inline QString RuntimeFolder() {
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!dir.isEmpty() && QDir(dir).exists()) return dir;
    dir = QDir::tempPath() + QStringLiteral("/vantrell-%1").arg(::getuid());
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return dir;
}

inline QString SocketPath() {
    return RuntimeFolder() + QStringLiteral("/vantrell.sock");
}
inline QString LockPath() {
    return RuntimeFolder() + QStringLiteral("/vantrell.lock");
}

// The longest list text a "user-list" request may carry.
constexpr qint64 MaxListBytes = 64 * 1024 * 1024;

}  // namespace control
