#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// Where one request ends and the next begins on the browser's side of a connection. The
// relay examines only the bytes where a request begins; bodies (Content-Length or chunked)
// pass through untouched and are never mistaken for a head.
namespace relay {

// A request whose framing cannot be followed (a bad Content-Length, an unknown transfer
// coding, a malformed chunk); the connection cannot be relayed safely and ends.
class EFramingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Largest request head the relay assembles before giving up on the connection.
constexpr size_t MaxHeadSize = 64 * 1024;

// Position just past the "\r\n\r\n" that ends a head in text, searching from `from`;
// npos when the head is not complete yet.
size_t FindHeadEnd(std::string_view text, size_t from = 0);

// The value of the first header line called `name` (lower case) in a lower-cased head,
// trimmed of blanks and control characters; found says whether the line exists.
std::string_view HeaderValue(std::string_view lowerHead, std::string_view name, bool &found);

class TRequestFraming {
public:
    enum TState { fsHead, fsBody, fsChunkSize, fsChunkData, fsChunkDataEnd, fsTrailer, fsTunnel };

    bool InHead() const { return FState == fsHead; }

    // Sets up the body that follows the head just read (lower-cased). No body: stays in
    // fsHead. Throws EFramingError on framing the relay cannot follow.
    void StartBody(std::string_view lowerHead);
    // Every later byte passes unexamined (after a CONNECT).
    void EnterTunnel() { FState = fsTunnel; }
    // How many of the len bytes belong to the current body (all of them in tunnel mode).
    // When it returns less than len, the body has ended and the rest starts a new head.
    size_t Consume(const char *data, size_t len);

private:
    TState FState = fsHead;
    uint64_t FLeft = 0;  // bytes left of the body or of the current chunk
    std::string FLine;   // the chunk-size or trailer line being read
    size_t FTrailerSize = 0;
};

}  // namespace relay
