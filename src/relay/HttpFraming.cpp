/*
 * Finds where a request head ends, reads header values from it, and follows the body after it so
 * that the next head is recognised. StartBody chooses the state from the lower-cased head, then
 * Consume advances it over data that may arrive in pieces of whatever size. Progress between calls
 * lives in the state, the count of bytes left and the partly read line. Once the body is over the
 * state is back at fsHead, and the caller must collect the next head and call StartBody again.
 */
#include "relay/HttpFraming.h"

#include <cstring>

namespace relay {

namespace {

// Bounds the buffered line, which would otherwise grow for as long as no line feed arrives.
constexpr size_t MaxLine = 8 * 1024;

bool IsBlank(char c) {
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
    // would count as blanks.
    return static_cast<unsigned char>(c) <= ' ';
}

std::string_view Trim(std::string_view v) {
    while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
    while (!v.empty() && IsBlank(v.back())) v.remove_suffix(1);
    return v;
}

uint64_t ParseContentLength(std::string_view v) {
    v = Trim(v);
    // Eighteen digits stay below 10^18, which fits 64 bits, so the loop needs no overflow check.
    // Leading zeros count towards the limit.
    if (v.empty() || v.size() > 18) throw EFramingError("bad Content-Length");
    uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') throw EFramingError("bad Content-Length");
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n;
}

}  // namespace

size_t FindHeadEnd(std::string_view text, size_t from) {
    size_t at = text.find("\r\n\r\n", from);
    return at == std::string_view::npos ? std::string_view::npos : at + 4;
}

std::string_view HeaderValue(std::string_view lowerHead, std::string_view name, bool &found) {
    found = false;
    size_t pos = lowerHead.find("\r\n");  // header lines start after the request line
    while (pos != std::string_view::npos) {
        size_t start = pos + 2;
        size_t end = lowerHead.find("\r\n", start);
        std::string_view line = lowerHead.substr(start, end == std::string_view::npos ? end : end - start);
        // The colon must follow the name directly, so "host" does not match "hostname:". The
        // length test keeps the index inside the line. The returned value is a view into lowerHead
        // and lives only as long as that text.
        if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':') {
            found = true;
            return Trim(line.substr(name.size() + 1));
        }
        pos = end;
    }
    return {};
}

void TRequestFraming::StartBody(std::string_view lowerHead) {
    FState = fsHead;
    FLeft = 0;
    FLine.clear();
    FTrailerSize = 0;
    bool hasTe = false;
    std::string_view te = HeaderValue(lowerHead, "transfer-encoding", hasTe);
    // Transfer-Encoding takes precedence: Content-Length lines are not even parsed when it is
    // present. "gzip, chunked" passes because its last member is chunked.
    if (hasTe) {
        // The last coding must be chunked; anything else leaves the body's end unknowable.
        size_t comma = te.rfind(',');
        std::string_view last = Trim(comma == std::string_view::npos ? te : te.substr(comma + 1));
        if (last != "chunked") throw EFramingError("unsupported Transfer-Encoding");
        FState = fsChunkSize;
        return;
    }
    // Every Content-Length line must agree, or the body's end is ambiguous.
    bool any = false;
    uint64_t length = 0;
    size_t pos = lowerHead.find("\r\n");
    while (pos != std::string_view::npos) {
        size_t start = pos + 2;
        size_t end = lowerHead.find("\r\n", start);
        std::string_view line = lowerHead.substr(start, end == std::string_view::npos ? end : end - start);
        constexpr std::string_view cl = "content-length:";
        if (line.compare(0, cl.size(), cl) == 0) {
            std::string_view v = line.substr(cl.size());
            // "n, n" lists are allowed when every member agrees
            size_t s = 0;
            // The comparison includes v.size() so that an empty value or a trailing comma still
            // reaches the parser, which rejects it: "5," yields 5, then an empty piece that
            // throws.
            while (s <= v.size()) {
                size_t c = v.find(',', s);
                uint64_t n = ParseContentLength(v.substr(s, c == std::string_view::npos ? c : c - s));
                // The flag, not a zero length, marks the first value, so "0" followed by "5" is a
                // conflict too.
                if (any && n != length) throw EFramingError("conflicting Content-Length");
                any = true;
                length = n;
                if (c == std::string_view::npos) break;
                s = c + 1;
            }
        }
        pos = end;
    }
    // A declared length of 0 is treated like no body: the very next byte starts a head.
    if (any && length > 0) {
        FState = fsBody;
        FLeft = length;
    }
}

size_t TRequestFraming::Consume(const char *data, size_t len) {
    size_t used = 0;
    while (used < len) {
        switch (FState) {
            case fsHead:
                return used;
            case fsTunnel:
                return len;
            case fsBody:
            case fsChunkData: {
                // Taking the smaller of the two keeps FLeft from wrapping below zero. With 5 bytes
                // left and 12 given, 5 are used and the other 7 are left to the caller as the next
                // head.
                uint64_t take = len - used < FLeft ? len - used : FLeft;
                used += static_cast<size_t>(take);
                FLeft -= take;
                // A chunk's data is still followed by its own line break, so only a fixed-length
                // body ends the request here.
                if (FLeft == 0) FState = FState == fsBody ? fsHead : fsChunkDataEnd;
                break;
            }
            case fsChunkDataEnd:
            case fsChunkSize:
            case fsTrailer: {
                const char *nl = static_cast<const char *>(std::memchr(data + used, '\n', len - used));
                size_t upto = nl ? static_cast<size_t>(nl - data) + 1 : len;
                // A line may be split over several calls, so its pieces are gathered in FLine, and
                // only the new bytes need searching for the line feed.
                FLine.append(data + used, upto - used);
                used = upto;
                if (FLine.size() > MaxLine) throw EFramingError("chunk line too long");
                // Everything given has been used; the partial line waits in FLine for the next
                // call.
                if (!nl) break;
                std::string_view line = FLine;
                line.remove_suffix(1);
                // The carriage return is optional, so a bare line feed also ends a line.
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                if (FState == fsChunkDataEnd) {
                    if (!line.empty()) throw EFramingError("chunk data not followed by CRLF");
                    FState = fsChunkSize;
                } else if (FState == fsChunkSize) {
                    size_t i = 0;
                    uint64_t size = 0;
                    for (; i < line.size(); ++i) {
                        char c = line[i];
                        int d = c >= '0' && c <= '9'   ? c - '0'
                                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                       : -1;
                        if (d < 0) break;
                        // Below 2^59 another hex digit keeps the size under 2^63, so the
                        // multiplication cannot overflow. "1a" becomes 1 * 16 + 10 = 26.
                        if (size >> 59) throw EFramingError("chunk size too large");
                        size = size * 16 + static_cast<uint64_t>(d);
                    }
                    if (i == 0) throw EFramingError("bad chunk size");
                    std::string_view rest = line.substr(i);
                    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
                    // What follows a semicolon is a chunk extension and is skipped; other text
                    // after the digits is an error.
                    if (!rest.empty() && rest.front() != ';') throw EFramingError("bad chunk size");
                    // The zero-size chunk has no data or closing line break of its own: after "0"
                    // the trailer begins, and an empty line there ends the message.
                    if (size == 0) {
                        FState = fsTrailer;
                        FTrailerSize = 0;
                    } else {
                        FState = fsChunkData;
                        FLeft = size;
                    }
                } else {  // trailer: lines until an empty one ends the message
                    // The total includes line breaks and bounds many short trailer lines together,
                    // which the limit on a single line does not.
                    FTrailerSize += FLine.size();
                    if (FTrailerSize > MaxHeadSize) throw EFramingError("trailer too long");
                    if (line.empty()) FState = fsHead;
                }
                // Cleared only now, because line is a view into this buffer.
                FLine.clear();
                break;
            }
        }
    }
    return used;
}

}  // namespace relay
