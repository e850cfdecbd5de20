/*
 * Downloads a text over HTTP with libcurl, extracts the usable proxies from a text, and reads a
 * list of web addresses from a file. FetchUrl and ReadSources report failure as false plus a
 * message, and both accept an address only if IsWebAddress does. ReadProxies never fails; it
 * returns whatever could be read.
 */
#include "Fetch.h"

#include <curl/curl.h>

#include <fstream>
#include <sstream>

#include "Judge.h"
#include "common/ProxyList.h"

namespace service {

namespace {

struct TSink {
    std::string *Body;
    size_t Max;
    // Tells a transfer stopped for its size from other failures, which curl alone would report as
    // a mere write error.
    bool Over = false;
};

size_t Write(char *data, size_t size, size_t count, void *user) {
    auto *sink = static_cast<TSink *>(user);
    size_t n = size * count;
    // A chunk that would pass the limit is dropped whole: with Max 100 and 90 bytes held, 20 more
    // end the transfer, while 10 more still fit.
    if (sink->Body->size() + n > sink->Max) {
        sink->Over = true;
        return 0;  // ends the transfer
    }
    sink->Body->append(data, n);
    return n;
}

}  // namespace

bool IsWebAddress(const std::string &text) {
    return text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0;
}

// The body is cleared first, but after a failed transfer it may hold the part that had arrived, so
// use it only when the result is true.
bool FetchUrl(const std::string &url, std::string &body, std::string &error, long timeoutSeconds, size_t maxBytes) {
    body.clear();
    if (!IsWebAddress(url)) {
        error = "not an http or https address: " + url;
        return false;
    }
    CURL *curl = curl_easy_init();
    if (!curl) {
        error = "cannot start a transfer";
        return false;
    }
    TSink sink{&body, maxBytes};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // IsWebAddress sees only the first address; this keeps redirects from leading to another
    // scheme.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    // Keeps curl from using signals for its timeouts, which is needed when transfers run in a
    // program with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "vantrell-service");
    // Turns a status of 400 or above into an error, so an error page is not taken for a list.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (sink.Over) {
        error = url + ": larger than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    if (rc != CURLE_OK) {
        error = url + ": " + curl_easy_strerror(rc);
        return false;
    }
    return true;
}

std::vector<TNewProxy> ReadProxies(const std::string &text) {
    TProxyCollection list;
    list.SetNoDuplicates(true);
    try {
        list.ParseText(QByteArrayView(text.data(), qsizetype(text.size())), nullptr);
    } catch (...) {
        // The reader stops at a run it cannot convert; what it read before stays.
    }
    std::vector<TNewProxy> out;
    out.reserve(size_t(list.Count()));
    for (int i = 0; i < list.Count(); ++i) {
        const TProxtData *p = list.Items(i);
        // Only real addresses: the reader keeps "300.1.2.3" or "01.2.3.4" as written.
        auto ip = CanonicalAddress(p->IP().toStdString());
        if (!ip || *ip != p->IP().toStdString() || p->Port() < 1 || p->Port() > 65535) continue;
        out.push_back({p->IP(), int(p->Port()), p->CountryCode().toLower(), p->Country()});
    }
    return out;
}

// Appends to urls without clearing it; when a bad line ends the reading, the addresses before it
// remain there.
bool ReadSources(const std::string &path, std::vector<std::string> &urls, std::string &error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the sources file " + path;
        return false;
    }
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        // The cut is made at the first "#" anywhere, so an address also loses its fragment. Of the
        // rest only the first word counts.
        if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string url;
        words >> url;
        if (url.empty()) continue;
        if (!IsWebAddress(url)) {
            error = path + ":" + std::to_string(n) + ": not an http or https address: " + url;
            return false;
        }
        urls.push_back(url);
    }
    return true;
}

}  // namespace service
