#include "platform/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "platform/CurlSetup.h"

namespace platform {

namespace {

struct TTransfer {
    CURL *Easy = nullptr;
    const THttpRequest *Request = nullptr;
    THttpResponse *Response = nullptr;
    std::size_t Received = 0;
    bool Started = false;
    THttpError Stop = THttpError::None;  // why the write callback ended the transfer
};

size_t Write(char *data, size_t size, size_t count, void *user) {
    auto *t = static_cast<TTransfer *>(user);
    const size_t n = size * count;
    if (!t->Started) {
        // The final answer's head is complete: refuse an error page before reading any of it.
        t->Started = true;
        long status = 0;
        curl_easy_getinfo(t->Easy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status >= 300) {
            t->Response->Status = status;
            t->Stop = THttpError::Status;
            return 0;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(t->Easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (!t->Request->OnData && length > 0)
            t->Response->Body.reserve(std::min(std::size_t(length), t->Request->MaxBytes));
    }
    if (n > t->Request->MaxBytes - t->Received) {
        t->Stop = THttpError::TooLarge;
        return 0;  // ends the transfer with a write error
    }
    t->Received += n;
    if (t->Request->OnData) {
        if (!t->Request->OnData(data, n)) {
            t->Stop = THttpError::Stopped;
            return 0;
        }
    } else {
        t->Response->Body.append(data, n);
    }
    return n;
}

int Progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto *t = static_cast<TTransfer *>(user);
    return t->Request->Abort->load(std::memory_order_relaxed) ? 1 : 0;
}

THttpResponse Failure(THttpError kind, std::string error) {
    THttpResponse r;
    r.Kind = kind;
    r.Error = std::move(error);
    return r;
}

}  // namespace

bool IsWebAddress(std::string_view Url) {
    const auto starts = [&](std::string_view prefix) {
        if (Url.size() <= prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(Url[i])) != prefix[i]) return false;
        // A host must follow: not "/", "?", "#" or ":" straight away.
        const char next = Url[prefix.size()];
        return next != '/' && next != '?' && next != '#' && next != ':';
    };
    return starts("http://") || starts("https://");
}

THttpResponse HttpPerform(const THttpRequest &Request) {
    if (!IsWebAddress(Request.Url))
        return Failure(THttpError::BadAddress, "not a web address (http or https): " +
                                                   Request.Url.substr(0, std::min<size_t>(200, Request.Url.size())));
    curl::TEasy easy = curl::NewEasy();
    if (!easy) return Failure(THttpError::Network, "the HTTP client could not be set up");
    CURL *e = easy.get();

    THttpResponse response;
    TTransfer t;
    t.Easy = e;
    t.Request = &Request;
    t.Response = &response;
    char error[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(e, CURLOPT_URL, Request.Url.c_str());
    curl::TRules rules;
    rules.MaxRedirects = Request.MaxRedirects;
    rules.ConnectTimeoutMs = Request.ConnectTimeoutMs;
    curl::ApplyRules(e, rules);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, Request.TotalTimeoutMs);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");  // gzip and deflate undone on the way in
    if (!Request.UserAgent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, Request.UserAgent.c_str());
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L * 1024);  // large lists: fewer, larger reads
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, Write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, Request.Abort ? 0L : 1L);
    if (Request.Abort) {
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, Progress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    }
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
    // A form goes at once: a server that does not answer "100 Continue" costs no wait.
    const curl::TList headers = curl::Headers({"Expect:"});
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl::TMime form;
    if (!Request.Form.empty()) form = curl::Form(e, Request.Form);

    const CURLcode rc = curl_easy_perform(e);
    if (response.Status == 0) curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &response.Status);
    const std::string why = *error ? error : curl_easy_strerror(rc);
    if (t.Stop == THttpError::TooLarge) {
        response.Kind = THttpError::TooLarge;
        response.Error = "the answer is larger than " + std::to_string(Request.MaxBytes) + " bytes";
    } else if (t.Stop == THttpError::Stopped) {
        response.Kind = THttpError::Stopped;
        response.Error = "the receiver stopped the transfer";
    } else if (t.Stop == THttpError::Status) {
        response.Kind = THttpError::Status;
    } else if (curl::FailureOf(rc) == curl::TFailure::Aborted) {
        response.Kind = THttpError::Aborted;
        response.Error = "the download was stopped";
    } else if (curl::FailureOf(rc) == curl::TFailure::TimedOut) {
        response.Kind = THttpError::TimedOut;
        response.Error = "no answer in time: " + why;
    } else if (rc != CURLE_OK) {
        response.Kind = THttpError::Network;
        response.Error = why;
    } else if (response.Status < 200 || response.Status >= 300) {
        response.Kind = THttpError::Status;  // an answer without a body
    }
    if (response.Kind == THttpError::Status) response.Error = "HTTP status " + std::to_string(response.Status);
    if (!response.Ok()) response.Body.clear();
    return response;
}

}  // namespace platform
