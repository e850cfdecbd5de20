// The free-port probe of the socket layer, on both systems' Listen and Close.
#include <algorithm>

#include "relay/Socket.h"

namespace relay::net {

bool LocalPortFree(int port) {
    if (port < 0 || port > 65535) return false;
    try {
        int actual = 0;
        Close(Listen("127.0.0.1", port, actual));
        return true;
    } catch (const ESocketError &) {
        return false;
    }
}

int ChooseLocalPort(const std::vector<int> &preferred, int first, int last) {
    for (int p : preferred)
        if (p > 0 && LocalPortFree(p)) return p;
    for (int p = std::max(first, 1); p <= last && p <= 65535; ++p)
        if (LocalPortFree(p)) return p;
    // Nothing in the range: a port the system picks, never port 0 for the browsers.
    try {
        int actual = 0;
        Close(Listen("127.0.0.1", 0, actual));
        return actual;
    } catch (const ESocketError &) {
        return 0;
    }
}

}  // namespace relay::net
