// A stand-in browser for the tests, built under the name "firefox". Each start appends one
// line to $VT_FAKE_BROWSER_LOG: its process ID, argv[0], whether it leads its own session,
// its argument count, the proxy-type line of $VT_FAKE_BROWSER_PREFS as it found it, and its
// arguments after argv[0], each followed by a '|'.
// Like Firefox, it writes its preferences file back as it read it when asked to close
// (SIGTERM), and then ends; it first appends "PID<TAB>TERM" to $VT_FAKE_BROWSER_SIGNALS.
// With $VT_FAKE_BROWSER_IGNORE_TERM set it notes the signal and keeps running.
// It idles otherwise, ending by itself after 60 s at most so that nothing outlives a test run.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Everything the signal handler needs, prepared before it can run.
std::string Prefs, PrefsPath, SignalsPath, TermLine;
bool IgnoreTerm = false;

void Append(const std::string &path, const std::string &text) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)!write(fd, text.data(), text.size());
    close(fd);
}

void OnTerm(int) {
    if (!SignalsPath.empty()) Append(SignalsPath, TermLine);
    if (IgnoreTerm) return;
    if (!PrefsPath.empty()) {
        int fd = open(PrefsPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd >= 0) {
            (void)!write(fd, Prefs.data(), Prefs.size());
            close(fd);
        }
    }
    _exit(0);
}

}  // namespace

int main(int argc, char **argv) {
    std::string proxyType = "-";
    if (const char *prefs = std::getenv("VT_FAKE_BROWSER_PREFS")) {
        std::ifstream in(prefs, std::ios::binary);
        if (in) {
            std::ostringstream all;
            all << in.rdbuf();
            Prefs = all.str();
            PrefsPath = prefs;
        }
        std::istringstream lines(Prefs);
        std::string line;
        while (std::getline(lines, line))
            if (line.find("\"network.proxy.type\"") != std::string::npos) {
                while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
                proxyType = line;
            }
    }
    if (const char *signals = std::getenv("VT_FAKE_BROWSER_SIGNALS")) SignalsPath = signals;
    IgnoreTerm = std::getenv("VT_FAKE_BROWSER_IGNORE_TERM") != nullptr;
    TermLine = std::to_string(getpid()) + "\tTERM\n";
    struct sigaction term {};
    term.sa_handler = OnTerm;
    sigaction(SIGTERM, &term, nullptr);
    if (const char *log = std::getenv("VT_FAKE_BROWSER_LOG")) {
        std::ostringstream entry;
        entry << getpid() << '\t' << argv[0] << '\t' << (getsid(0) == getpid() ? 1 : 0) << '\t' << argc << '\t'
              << proxyType << '\t';
        for (int i = 1; i < argc; ++i) entry << argv[i] << '|';
        entry << '\n';
        Append(log, entry.str());
    }
    for (int i = 0; i < 600; ++i) usleep(100 * 1000);
    return 0;
}
