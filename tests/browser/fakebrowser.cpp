// A stand-in browser for the tests, built under the name "firefox". Each start appends one
// line to $VT_FAKE_BROWSER_LOG: its process ID, argv[0], whether it leads its own session,
// its argument count, and the proxy-type line of $VT_FAKE_BROWSER_PREFS as it found it.
// It then idles, ending by itself after 60 s at most so that nothing outlives a test run.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char **argv) {
    std::string proxyType = "-";
    if (const char *prefs = std::getenv("VT_FAKE_BROWSER_PREFS")) {
        std::ifstream in(prefs);
        std::string line;
        while (std::getline(in, line))
            if (line.find("\"network.proxy.type\"") != std::string::npos) {
                while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
                proxyType = line;
            }
    }
    if (const char *log = std::getenv("VT_FAKE_BROWSER_LOG")) {
        std::ostringstream entry;
        entry << getpid() << '\t' << argv[0] << '\t' << (getsid(0) == getpid() ? 1 : 0) << '\t' << argc << '\t'
              << proxyType << '\n';
        const std::string text = entry.str();
        int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            (void)!write(fd, text.data(), text.size());
            close(fd);
        }
    }
    for (int i = 0; i < 600; ++i) usleep(100 * 1000);
    return 0;
}
