#pragma once

// The program's one plain HTTP client (libcurl): GET, or a multipart form POST, to http and
// https addresses only (redirects included), certificates checked, a connect and a total
// time-out, a cap on the body, error statuses failing. The body is kept, or handed to a
// receiver piece by piece as it arrives. Blocking: call it off any thread a user waits on.
// Never goes through a proxy of the environment (*_proxy may name our own relay).

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct THttpRequest {
    std::string Url;
    // Non-empty: a multipart/form-data POST of these text fields, in this order.
    std::vector<std::pair<std::string, std::string>> Form;
    long ConnectTimeoutMs = 15000;
    long TotalTimeoutMs = 120000;
    std::size_t MaxBytes = std::size_t(16) << 20;  // the body's cap (after gzip/deflate decoding)
    long MaxRedirects = 10;
    std::string UserAgent;  // none sent when empty
    // Turning true stops the transfer soon after.
    const std::atomic<bool> *Abort = nullptr;
    // When set, the body goes here as it arrives (a successful status only) instead of into
    // the response; returning false stops the transfer (THttpError::Stopped).
    std::function<bool(const char *Data, std::size_t Size)> OnData;
};

enum class THttpError {
    None,
    BadAddress,  // not an http or https address with a host
    Network,     // resolve, connect, TLS, transfer
    TimedOut,
    Status,    // an answer outside 200..299
    TooLarge,  // more than MaxBytes
    Aborted,   // Abort turned true
    Stopped,   // the receiver returned false
};

struct THttpResponse {
    THttpError Kind = THttpError::None;
    std::string Error;  // why it failed, in words (empty on success)
    long Status = 0;    // the final HTTP status, 0 when none came
    std::string Body;   // when no receiver was given
    bool Ok() const { return Kind == THttpError::None; }
};

THttpResponse HttpPerform(const THttpRequest &Request);

// "http://" or "https://" (scheme in any case) with a host.
bool IsWebAddress(std::string_view Url);

}  // namespace platform
