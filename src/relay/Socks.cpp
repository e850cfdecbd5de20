/*
 * Parses the client's side of a SOCKS4, 4a or 5 handshake and builds the answers, without touching
 * a socket. Feed moves bytes one at a time into FBuf and steps FState from start, through the
 * method choice for version 5 only, to the request and then done. The helpers check and format the
 * destination that ends up in FHost and FPort. Fail and Answer depend on FVersion, so it has to be
 * set before either runs. The caller sends the replies and feeds again whatever a step left
 * untaken.
 */
#include "relay/Socks.h"

#include <cstdio>

namespace relay {

namespace {

constexpr size_t MaxSocks4Field = 255;  // user id and host name of SOCKS4/4a

uint8_t Byte(const std::string &b, size_t i) {
    // Plain char may be signed; without the cast a length byte of 200 would read as -56.
    return static_cast<uint8_t>(b[i]);
}

// Names go into a CONNECT line on proxy routes: letters, digits, "-", "_" and dots only.
bool IsHostName(std::string_view name) {
    if (name.empty() || name.size() > 253) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                  c == '.';
        if (!ok) return false;
    }
    return true;
}

std::string Lowered(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string Ipv4Text(const std::string &b, size_t at) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", Byte(b, at), Byte(b, at + 1), Byte(b, at + 2), Byte(b, at + 3));
    return text;
}

std::string Ipv6Text(const std::string &b, size_t at) {
    // Full form, every group in hex; the resolver takes it as it is.
    std::string out = "[";
    for (int g = 0; g < 8; ++g) {
        char group[8];
        // Joins two bytes, high one first, without leading zeros: 0x20 0x01 gives "2001", 0x00
        // 0x01 gives "1".
        std::snprintf(group, sizeof group, "%x", Byte(b, at + 2 * g) << 8 | Byte(b, at + 2 * g + 1));
        if (g) out += ':';
        out += group;
    }
    return out + "]";
}

}  // namespace

TSocksHandshake::TStep TSocksHandshake::Fail(TSocksReply code) {
    // Once done, Feed takes no more bytes and returns ssNeedMore with used at 0, so a failed
    // handshake cannot be resumed.
    FState = stDone;
    FReply = Answer(code);
    return ssFailed;
}

std::string TSocksHandshake::Answer(TSocksReply code) const {
    // The explicit lengths keep the zero bytes, which a plain C string would end at. SOCKS4 has a
    // single rejection here, so every code but srSucceeded becomes 0x5b.
    if (FVersion == 4) return std::string("\x00", 1) + (code == srSucceeded ? '\x5a' : '\x5b') + std::string(6, '\0');
    // The bound address is not ours to tell; clients take the zero address.
    std::string out = "\x05";
    out += static_cast<char>(code);
    out += std::string("\x00\x01\x00\x00\x00\x00\x00\x00", 8);
    return out;
}

TSocksHandshake::TStep TSocksHandshake::Feed(std::string_view data, size_t &used) {
    used = 0;
    while (used < data.size() && FState != stDone) {
        // Taking single bytes lets used stop exactly at the end of a message, even when data
        // already holds tunnel bytes behind it.
        FBuf += data[used++];
        const size_t n = FBuf.size();
        switch (FState) {
            case stStart:
                FVersion = Byte(FBuf, 0);
                if (FVersion == 5) {
                    FState = stMethods;
                } else if (FVersion == 4) {
                    FState = stRequest;
                } else {
                    FVersion = 5;  // the answer of the version we speak best
                    return Fail(srGeneralFailure);
                }
                break;
            case stMethods:
                // VER NMETHODS METHODS...
                if (n < 2 || n < 2u + Byte(FBuf, 1)) break;
                {
                    bool none = false;
                    for (size_t i = 2; i < n; ++i) none = none || Byte(FBuf, i) == 0;
                    // The request starts a new message, so its offsets count from 0 again and its
                    // version byte is checked afresh.
                    FBuf.clear();
                    if (!none) {
                        FState = stDone;
                        // Not Fail(): at this point the client expects the two-byte method answer,
                        // not a ten-byte request reply.
                        FReply = std::string("\x05\xff", 2);  // no acceptable method
                        return ssFailed;
                    }
                    FState = stRequest;
                    FReply = std::string("\x05\x00", 2);
                    return ssReply;
                }
            case stRequest:
                if (FVersion == 5) {
                    // VER CMD RSV ATYP ADDR PORT
                    if (n == 1 && Byte(FBuf, 0) != 5) return Fail(srGeneralFailure);
                    if (n == 2 && Byte(FBuf, 1) != 1) return Fail(srCommandNotSupported);
                    // The fifth byte is needed before the size is known, since for a name it holds
                    // the length.
                    if (n < 5) break;
                    const uint8_t type = Byte(FBuf, 3);
                    size_t need;
                    if (type == 1) {
                        need = 4 + 4 + 2;
                    } else if (type == 4) {
                        need = 4 + 16 + 2;
                    } else if (type == 3) {
                        // A name of 11 bytes needs 4 + 1 + 11 + 2 = 18 bytes.
                        need = 4 + 1 + Byte(FBuf, 4) + 2;
                    } else {
                        return Fail(srAddressTypeNotSupported);
                    }
                    if (n < need) break;
                    if (type == 1) {
                        FHost = Ipv4Text(FBuf, 4);
                    } else if (type == 4) {
                        FHost = Ipv6Text(FBuf, 4);
                    } else {
                        std::string_view name = std::string_view(FBuf).substr(5, Byte(FBuf, 4));
                        if (!IsHostName(name)) return Fail(srHostUnreachable);
                        FHost = Lowered(name);
                    }
                    // The port is the last two bytes, high one first: 0x01 0xBB gives 443.
                    FPort = Byte(FBuf, need - 2) << 8 | Byte(FBuf, need - 1);
                } else {
                    // VN CD PORT(2) IP(4) USERID NUL [HOST NUL]
                    if (n == 2 && Byte(FBuf, 1) != 1) return Fail(srCommandNotSupported);
                    if (n < 9) break;
                    // SOCKS4a marks a trailing host name with an address 0.0.0.x where x is not 0.
                    const bool named =
                        Byte(FBuf, 4) == 0 && Byte(FBuf, 5) == 0 && Byte(FBuf, 6) == 0 && Byte(FBuf, 7) != 0;
                    size_t user = FBuf.find('\0', 8);
                    if (user == std::string::npos) {
                        // Bounds FBuf for a client that never sends the NUL: 255 bytes may wait
                        // for it, the 256th fails.
                        if (n - 8 > MaxSocks4Field) return Fail(srGeneralFailure);
                        break;
                    }
                    if (named) {
                        size_t end = FBuf.find('\0', user + 1);
                        if (end == std::string::npos) {
                            if (n - user - 1 > MaxSocks4Field) return Fail(srGeneralFailure);
                            break;
                        }
                        std::string_view name = std::string_view(FBuf).substr(user + 1, end - user - 1);
                        if (!IsHostName(name)) return Fail(srHostUnreachable);
                        FHost = Lowered(name);
                    } else {
                        FHost = Ipv4Text(FBuf, 4);
                    }
                    FPort = Byte(FBuf, 2) << 8 | Byte(FBuf, 3);
                }
                if (FPort == 0) return Fail(srHostUnreachable);
                // Reply() is not refreshed here; the caller builds the final reply with Answer
                // once it knows how the connect went.
                FState = stDone;
                FBuf.clear();
                return ssRequest;
            case stDone:
                break;
        }
    }
    return ssNeedMore;
}

}  // namespace relay
