#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The SOCKS side of the relay's port: a client whose first byte is 5 speaks SOCKS5, one whose
// first byte is 4 SOCKS4 or 4a (HTTP requests begin with a letter). Only CONNECT without
// authentication is served; names are passed on unresolved, so they are resolved where the
// route leads (the gateway resolves them, as socks5h asks).
namespace relay {

// SOCKS5 reply codes (RFC 1928), and SOCKS4's two.
enum TSocksReply : uint8_t {
    srSucceeded = 0x00,
    srGeneralFailure = 0x01,
    srNetworkUnreachable = 0x03,
    srHostUnreachable = 0x04,
    srConnectionRefused = 0x05,
    srTtlExpired = 0x06,
    srCommandNotSupported = 0x07,
    srAddressTypeNotSupported = 0x08,
};

// Reads a SOCKS handshake as its bytes arrive, in pieces of any size.
class TSocksHandshake {
public:
    enum TStep {
        ssNeedMore,  // every byte given was taken; more are needed
        ssReply,     // send Reply(), then go on feeding (the method choice of SOCKS5)
        ssRequest,   // the request is complete: Host() and Port() say where to
        ssFailed,    // send Reply() and close the connection
    };

    // True for a first byte that starts a SOCKS handshake.
    static bool Starts(char firstByte) { return firstByte == 4 || firstByte == 5; }

    // Takes bytes from data (used says how many); stops after a step other than ssNeedMore.
    // Bytes after a complete request are not taken: they belong to the tunnel.
    TStep Feed(std::string_view data, size_t &used);

    int Version() const { return FVersion; }
    // The destination: a lower-case name, a dotted IPv4 address or a bracketed IPv6 one.
    const std::string &Host() const { return FHost; }
    int Port() const { return FPort; }
    const std::string &Reply() const { return FReply; }

    // The answer to a request: SOCKS5 with `code`, SOCKS4 granted or rejected.
    std::string Answer(TSocksReply code) const;

private:
    TStep Fail(TSocksReply code);
    enum TState { stStart, stMethods, stRequest, stDone };
    TState FState = stStart;
    int FVersion = 0;
    std::string FBuf;  // bytes of the current message so far
    std::string FHost;
    int FPort = 0;
    std::string FReply;
};

}  // namespace relay
