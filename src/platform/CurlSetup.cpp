#include "platform/CurlSetup.h"

#include <curl/curl.h>

#include <mutex>

namespace platform::curl {

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void TEasyDeleter::operator()(CURL *Easy) const {
    curl_easy_cleanup(Easy);
}
void TMimeDeleter::operator()(curl_mime *Mime) const {
    curl_mime_free(Mime);
}
void TListDeleter::operator()(curl_slist *List) const {
    curl_slist_free_all(List);
}

TEasy NewEasy() {
    GlobalInit();
    return TEasy(curl_easy_init());
}

void ApplyRules(CURL *Easy, const TRules &Rules) {
    curl_easy_setopt(Easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(Easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(Easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(Easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(Easy, CURLOPT_MAXREDIRS, Rules.MaxRedirects);
    curl_easy_setopt(Easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(Easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(Easy, CURLOPT_CONNECTTIMEOUT_MS, Rules.ConnectTimeoutMs);
    // An empty proxy means "directly": the environment's *_proxy may name our own relay.
    curl_easy_setopt(Easy, CURLOPT_PROXY, Rules.Proxy.c_str());
    // A request sent through a proxy on purpose goes through it, whatever no_proxy says.
    curl_easy_setopt(Easy, CURLOPT_NOPROXY, "");
}

TMime Form(CURL *Easy, const std::vector<std::pair<std::string, std::string>> &Fields) {
    TMime form(curl_mime_init(Easy));
    for (const auto &[name, value] : Fields) {
        curl_mimepart *part = curl_mime_addpart(form.get());
        curl_mime_name(part, name.c_str());
        curl_mime_data(part, value.data(), value.size());
    }
    curl_easy_setopt(Easy, CURLOPT_MIMEPOST, form.get());
    return form;
}

TList Headers(const std::vector<std::string> &Lines) {
    curl_slist *list = nullptr;
    for (const std::string &l : Lines) list = curl_slist_append(list, l.c_str());
    return TList(list);
}

TFailure FailureOf(int Code) {
    switch (CURLcode(Code)) {
        case CURLE_OK:
            return TFailure::None;
        case CURLE_OPERATION_TIMEDOUT:
            return TFailure::TimedOut;
        case CURLE_ABORTED_BY_CALLBACK:
            return TFailure::Aborted;
        case CURLE_WRITE_ERROR:
            return TFailure::WriteStopped;
        default:
            return TFailure::Network;
    }
}

}  // namespace platform::curl
