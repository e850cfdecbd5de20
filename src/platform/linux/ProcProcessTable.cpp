// The process table read from /proc.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/FileUtils.h"
#include "platform/ProcessTable.h"
#include "platform/linux/Executables.h"

#ifndef SYS_pidfd_open
// These numbers serve builds whose headers lack them. A kernel without the call itself answers
// ENOSYS, which OpenSame turns into the fallback by ID.
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif
#ifndef SYS_close_range
#define SYS_close_range 436
#endif
#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace platform {

namespace {

std::string ProcPath(uint32_t pid, const char *what) {
    return "/proc/" + std::to_string(pid) + "/" + what;
}

bool ReadLink(const std::string &path, std::string &out) {
    // The extra bytes leave room for the " (deleted)" suffix, 10 characters, behind a path of full
    // length.
    char buffer[PATH_MAX + 32];
    ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    if (n < 0) return false;
    // readlink adds no terminating zero, so the returned length decides where the text ends.
    out.assign(buffer, static_cast<size_t>(n));
    // A program replaced on disk while it runs (an update) still names its old path.
    static const std::string deleted = " (deleted)";
    if (out.size() > deleted.size() && out.compare(out.size() - deleted.size(), deleted.size(), deleted) == 0)
        out.resize(out.size() - deleted.size());
    return true;
}

// The parts of /proc/PID/stat used here. StartTime counts clock ticks since boot; with the ID it
// tells a process from a later one that was given the same ID.
struct TStat {
    std::string Comm;
    char State = '?';
    uint32_t ParentId = 0;
    uint64_t StartTime = 0;
};

// /proc/PID/stat: "pid (comm) state ppid ..." where comm may hold blanks and parentheses,
// so the fields are counted from the last ')'.
bool ReadStat(uint32_t pid, TStat &st) {
    std::string text;
    if (!ReadWholeFile(ProcPath(pid, "stat"), text)) return false;
    // First '(' and last ')': for "7 (a) b) S 1" the name is "a) b" and the fields start at "S".
    size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    st.Comm = text.substr(open + 1, close - open - 1);
    std::vector<std::string> fields;
    size_t pos = close + 1;
    // Stops at the 20th field after the name, the start time, as nothing behind it is used.
    while (pos < text.size() && fields.size() < 20) {
        while (pos < text.size() && text[pos] == ' ') ++pos;
        size_t end = text.find_first_of(" \n", pos);
        if (end == std::string::npos) end = text.size();
        if (end > pos) fields.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    // fields[0] is the state (field 3), fields[1] the parent (4), fields[19] the start time (22).
    if (fields.size() < 20) return false;
    st.State = fields[0].empty() ? '?' : fields[0][0];
    st.ParentId = static_cast<uint32_t>(std::strtoul(fields[1].c_str(), nullptr, 10));
    st.StartTime = std::strtoull(fields[19].c_str(), nullptr, 10);
    return true;
}

std::string Trim(std::string s) {
    size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::string BaseName(const std::string &path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Called by number, so no C library wrapper is needed. Returns -1 with errno set on failure.
int PidfdOpen(uint32_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

// Opens a handle on the process only when it is still the one the record describes.
// Returns -1 with errno ESRCH when it is gone or replaced; -2 when the kernel has no
// process handles (then the caller falls back to the ID).
int OpenSame(const TProcessRecord &p) {
    // The handle comes before the check. Once open it stays bound to one process, so after the
    // start time has matched, a signal sent through it cannot reach a later process with the same
    // ID. In the other order the ID could change hands in between.
    int fd = PidfdOpen(p.ProcessID);
    if (fd < 0 && errno != ENOSYS) return -1;
    TStat st;
    // A zombie counts as gone. A StartTime of 0 in the record means it is not known, and then the
    // ID alone has to do.
    if (!ReadStat(p.ProcessID, st) || st.State == 'Z' || (p.StartTime && st.StartTime != p.StartTime)) {
        if (fd >= 0) close(fd);
        // Set after close, which may change errno itself.
        errno = ESRCH;
        return -1;
    }
    return fd < 0 ? -2 : fd;
}

// A negative fd here is OpenSame's -2: no handle, so the signal goes to the ID. The callers have
// already returned on -1.
bool SendSignal(int fd, const TProcessRecord &p, int sig) {
    if (fd >= 0) return syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0;
    return kill(static_cast<pid_t>(p.ProcessID), sig) == 0;
}

// The same test as in OpenSame, for waiting without a handle: a reused ID shows another start time
// and so counts as ended.
bool Ended(uint32_t pid, uint64_t startTime) {
    TStat st;
    return !ReadStat(pid, st) || st.State == 'Z' || (startTime && st.StartTime != startTime);
}

// A snap shows by its path alone; a flatpak program runs from /app inside its sandbox, and
// only then are its .flatpak-info and control group read (not for every process on every
// refresh).
TSandbox SandboxOfProcess(uint32_t pid, const std::string &exe) {
    if (exe.rfind("/app/", 0) != 0) return SandboxOf(exe, {}, {});
    std::string info, cgroup;
    if (!ReadWholeFile(ProcPath(pid, "root/.flatpak-info"), info)) info.clear();
    if (!ReadWholeFile(ProcPath(pid, "cgroup"), cgroup)) cgroup.clear();
    return SandboxOf(exe, info, cgroup);
}

class TProcProcessTable : public TProcessTable {
public:
    std::vector<TProcessRecord> Snapshot() override {
        DIR *dir = opendir("/proc");
        if (!dir) throw std::system_error(errno, std::generic_category(), "cannot read /proc");
        std::vector<std::pair<uint32_t, TProcessRecord>> found;
        while (dirent *e = readdir(dir)) {
            char *end = nullptr;
            unsigned long pid = std::strtoul(e->d_name, &end, 10);
            if (!*e->d_name || *end || pid == 0 || pid > UINT32_MAX) continue;
            TStat st;
            // Gone since the folder was listed, or ended and not yet reaped: not running.
            if (!ReadStat(static_cast<uint32_t>(pid), st) || st.State == 'Z') continue;
            TProcessRecord r;
            r.ProcessID = static_cast<uint32_t>(pid);
            r.ParentProcessID = st.ParentId;
            r.StartTime = st.StartTime;
            std::string exe;
            const bool hasExe = ReadLink(ProcPath(r.ProcessID, "exe"), exe);
            r.ExeFile = Trim(hasExe ? BaseName(exe) : st.Comm);
            if (hasExe) r.Sandbox = SandboxOfProcess(r.ProcessID, exe);
            found.emplace_back(r.ProcessID, std::move(r));
        }
        closedir(dir);
        std::sort(found.begin(), found.end(), [](auto &a, auto &b) { return a.first < b.first; });
        std::vector<TProcessRecord> out;
        out.reserve(found.size());
        for (auto &f : found) out.push_back(std::move(f.second));
        return out;
    }

    // Throws where IsAccessible returns false: both depend on reading the same exe link.
    std::string FullPath(uint32_t pid) override {
        std::string path;
        if (!ReadLink(ProcPath(pid, "exe"), path))
            throw std::system_error(errno, std::generic_category(),
                                    "cannot read the executable of process " + std::to_string(pid));
        return Trim(path);
    }

    bool IsAccessible(uint32_t pid) override {
        std::string path;
        return ReadLink(ProcPath(pid, "exe"), path);
    }

    bool Is64Bits(uint32_t pid) override {
        // We run natively, so no process is of a bitness we cannot handle.
        if (access(ProcPath(pid, "stat").c_str(), F_OK) != 0)
            throw std::system_error(errno, std::generic_category(), "no process " + std::to_string(pid));
        return false;
    }

    // True means that SIGKILL was sent, not that the process has ended; Close is the one that
    // waits.
    bool Terminate(const TProcessRecord &p) override {
        int fd = OpenSame(p);
        if (fd == -1) return false;
        bool ok = SendSignal(fd, p, SIGKILL);
        if (fd >= 0) close(fd);
        return ok;
    }

    // True only when the process was asked to end and did so within waitMs. A process that ignores
    // SIGTERM gives false and keeps running.
    bool Close(const TProcessRecord &p, unsigned waitMs) override {
        int fd = OpenSame(p);
        if (fd == -1) return false;
        bool ok = SendSignal(fd, p, SIGTERM);
        if (ok) {
            if (fd >= 0) {
                // A process handle becomes readable when its process ends, so poll can do the
                // waiting.
                pollfd pfd{fd, POLLIN, 0};
                int n;
                auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
                do {
                    // Worked out anew in each round, so an interrupted wait does not start over:
                    // 300 ms into a wait of 1000, poll gets 700. The floor of 0 matters because a
                    // negative timeout makes poll wait forever.
                    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                      std::chrono::steady_clock::now());
                    n = poll(&pfd, 1, static_cast<int>(std::max<long long>(0, left.count())));
                } while (n < 0 && errno == EINTR);
                ok = n > 0;
            } else {
                auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
                // Ended is asked before the clock, so even a waitMs of 0 gets one check.
                while (!(ok = Ended(p.ProcessID, p.StartTime)) && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (fd >= 0) close(fd);
        return ok;
    }

    std::vector<std::string> CommandLine(const TProcessRecord &p) override {
        // NUL-separated, each argument ended by a NUL; empty for a kernel thread or a zombie.
        std::string text;
        if (!ReadWholeFile(ProcPath(p.ProcessID, "cmdline"), text) || text.empty()) return {};
        // Read from the process the record names, not from one that took its ID since.
        if (Ended(p.ProcessID, p.StartTime)) return {};
        std::vector<std::string> args;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\0', pos);
            if (end == std::string::npos) end = text.size();
            args.push_back(text.substr(pos, end - pos));
            pos = end + 1;
        }
        return args;
    }

    uint32_t CurrentProcessId() override { return static_cast<uint32_t>(getpid()); }
};

}  // namespace

std::shared_ptr<TProcessTable> SystemProcessTable() {
    return std::make_shared<TProcProcessTable>();
}

bool StartDetachedProgram(const std::string &path, const std::vector<std::string> &arguments, std::string *error) {
    if (path.empty()) {
        if (error) *error = "no program given";
        return false;
    }
    // A name without a folder is looked up on the PATH.
    const std::string program = path.find('/') != std::string::npos ? path : linux_backend::ProgramOnPath(path);
    if (program.empty()) {
        if (error) *error = "cannot start '" + path + "': not found on the PATH";
        return false;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        if (error) *error = std::string("cannot start '") + path + "': " + std::strerror(errno);
        return false;
    }
    // Everything the children use is prepared before fork: after it only async-signal-safe
    // calls are allowed.
    // argv[0] is the name as given, as a shell would pass it.
    std::vector<std::string> args;
    args.reserve(arguments.size() + 1);
    args.push_back(path);
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child < 0) {
        int e = errno;
        close(fds[0]);
        close(fds[1]);
        if (error) *error = std::string("cannot start '") + path + "': " + std::strerror(e);
        return false;
    }
    if (child == 0) {
        close(fds[0]);
        // A grandchild is reparented away from us, so it is never our zombie.
        pid_t grandchild = fork();
        if (grandchild != 0) {
            if (grandchild < 0) {
                int e = errno;
                (void)!write(fds[1], &e, sizeof e);
            }
            _exit(0);
        }
        setsid();
        // The browser must not inherit our sockets (the relay's listener) or our signal setup.
        syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(program.c_str(), argv.data());
        int e = errno;
        (void)!write(fds[1], &e, sizeof e);
        _exit(127);
    }
    close(fds[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int e = 0;
    ssize_t n;
    do {
        n = read(fds[0], &e, sizeof e);
    } while (n < 0 && errno == EINTR);
    close(fds[0]);
    if (n == static_cast<ssize_t>(sizeof e)) {
        if (error) *error = std::string("cannot start '") + path + "': " + std::strerror(e);
        return false;
    }
    return true;
}

}  // namespace platform
