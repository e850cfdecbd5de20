#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// The thin socket layer under the relay. Everything system-specific about sockets lives
// here (BSD sockets and poll() now; Winsock can take the same shape), so the server and the
// relay above it speak only of descriptors, bytes and milliseconds.
namespace relay::net {

#ifdef _WIN32
using TSocket = std::uintptr_t;  // SOCKET
constexpr TSocket InvalidSocket = ~TSocket(0);
#else
using TSocket = int;
constexpr TSocket InvalidSocket = -1;
#endif

// A socket call that failed; the text names the call and the system's reason.
class ESocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The peer reset the connection, or it broke: the stream did not end in order, and whoever
// relays it must say so to the other side (ResetOnClose) rather than end it cleanly.
class EConnectionReset : public ESocketError {
public:
    using ESocketError::ESocketError;
};

// A connect that the peer refused, or that found no way there (unreachable).
class EConnectRefused : public ESocketError {
public:
    using ESocketError::ESocketError;
};

// A connect that did not complete within its time limit.
class EConnectTimedOut : public ESocketError {
public:
    using ESocketError::ESocketError;
};

// Raises the soft limit of open descriptors to the hard limit: every browser connection
// costs two descriptors, and a thousand of them do not fit the usual 1024.
void RaiseFileLimit();

// The numeric addresses host (a name or an address, brackets allowed around IPv6) stands for,
// in the resolver's order. Throws ESocketError when it cannot be resolved.
std::vector<std::string> ResolveAddresses(const std::string &host);
// True for an address of the machine's loopback: 127.0.0.0/8, ::1, or 127/8 mapped into IPv6.
bool IsLoopbackAddress(const std::string &numeric);

// Listens on host:port (port 0 picks a free one); returns the socket and the real port.
TSocket Listen(const std::string &host, int port, int &actualPort);
// Whether 127.0.0.1:port is free to listen on (tried by listening and closing at once).
bool LocalPortFree(int port);
// The relay's port: the first free one of `preferred`, else of first..last, else one the
// system picks (0 when not even that can be had).
int ChooseLocalPort(const std::vector<int> &preferred, int first, int last);

// Accepts one pending connection without waiting; InvalidSocket when none is pending.
TSocket Accept(TSocket listener);

// Resolves host (a name or an address, brackets allowed around IPv6) and tries every
// address it gives, in the resolver's order, until one accepts. The whole attempt is bounded
// by timeoutMs; a set stop flag abandons it. Throws ESocketError with the last reason:
// EConnectTimedOut when the time ran out, EConnectRefused when every address refused or was
// unreachable (a name that cannot be resolved is a plain ESocketError).
TSocket Connect(const std::string &host, int port, int timeoutMs, const std::atomic<bool> *stop);

void SetNoDelay(TSocket s);
// Writes every byte, blocking as needed. Throws EConnectionReset when the peer is gone.
void SendAll(TSocket s, const char *data, size_t len);
void SendAll(TSocket s, const std::string &data);
// Reads what has arrived, at most len bytes, without waiting. Returns the count, 0 when the
// peer has ended its sending in order, -1 when nothing is there yet. Throws EConnectionReset
// when the connection was reset or broke.
long Receive(TSocket s, char *buf, size_t len);
// Waits until a or b (b may be InvalidSocket) is readable or closed, at most timeoutMs.
// Says which through ra and rb; false when the wait timed out. When both are, b may be the
// only one reported, and a is then reported by the next wait.
bool WaitReadable(TSocket a, TSocket b, int timeoutMs, bool &ra, bool &rb);
// Ends both directions, waking any thread that waits on or writes to the socket.
void Shutdown(TSocket s);
// Ends our sending direction only (the peer reads an end); reading goes on.
void ShutdownSend(TSocket s);
// Makes the coming Close reset the connection (the peer reads an error, not an end).
void ResetOnClose(TSocket s);
void Close(TSocket s);

// Process-wide set-up before the first socket: Winsock started, and on POSIX a write to a
// vanished peer made an error for that connection instead of a signal that ends the process.
void PrepareProcess();

// Waits until one of `sockets` is readable or closed, at most timeoutMs (-1: no limit);
// ready[i] says which. False when the wait timed out or was interrupted.
bool WaitAnyReadable(const std::vector<TSocket> &sockets, int timeoutMs, std::vector<bool> &ready);

// Wakes a thread out of a socket wait from another thread: Signal makes Handle() readable
// until Drain.
class TWakeUp {
public:
    TWakeUp();  // throws ESocketError
    ~TWakeUp();
    TWakeUp(const TWakeUp &) = delete;
    TWakeUp &operator=(const TWakeUp &) = delete;
    TSocket Handle() const { return FRead; }
    void Signal();
    void Drain();

private:
    TSocket FRead = InvalidSocket, FWrite = InvalidSocket;
};

}  // namespace relay::net
