#pragma once
// The program's one libcurl set-up, shared by the plain HTTP client (HttpClient) and the
// proxy checker: the process-wide initialisation, the rules every transfer follows (http and
// https only, redirects included; certificates checked, host name too; no signals; the proxy
// exactly as given, never one of the environment, and no_proxy never obeyed), multipart
// forms, owners that free what libcurl hands out, and the kind of a failure kept apart from
// its words, so that callers tell a time-out from a refusal or an error page.
#include <memory>
#include <string>
#include <utility>
#include <vector>

typedef void CURL;
struct curl_mime;
struct curl_slist;

namespace platform::curl {

// curl_global_init, once per process; before the first handle and before threads use one.
void GlobalInit();

struct TEasyDeleter {
    void operator()(CURL *Easy) const;
};
struct TMimeDeleter {
    void operator()(curl_mime *Mime) const;
};
struct TListDeleter {
    void operator()(curl_slist *List) const;
};
using TEasy = std::unique_ptr<CURL, TEasyDeleter>;
using TMime = std::unique_ptr<curl_mime, TMimeDeleter>;
using TList = std::unique_ptr<curl_slist, TListDeleter>;

TEasy NewEasy();

struct TRules {
    long MaxRedirects = 10;
    long ConnectTimeoutMs = 15000;
    std::string Proxy;  // "http://host:port"; empty: directly, whatever *_proxy says
};
// Sets the rules above on a fresh handle.
void ApplyRules(CURL *Easy, const TRules &Rules);

// A multipart/form-data body of text fields, in order, set on the handle.
TMime Form(CURL *Easy, const std::vector<std::pair<std::string, std::string>> &Fields);

// Header lines ("Name: value"); an empty value drops a header libcurl would add ("Expect:").
TList Headers(const std::vector<std::string> &Lines);

// What went wrong with a transfer, from libcurl's code.
enum class TFailure { None, Network, TimedOut, Aborted, WriteStopped };
TFailure FailureOf(int Code);

}  // namespace platform::curl
