#include "Fetch.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "Judge.h"
#include "common/ProxyList.h"
#include "platform/HttpClient.h"

namespace service {

bool IsWebAddress(const std::string &text) {
    return platform::IsWebAddress(text);
}

TExpected<std::string> FetchUrl(const std::string &url, long timeoutSeconds, size_t maxBytes) {
    using TBody = TExpected<std::string>;
    if (!IsWebAddress(url)) return TBody::Failed(QString::fromStdString("not an http or https address: " + url));
    platform::THttpRequest request;
    request.Url = url;
    request.MaxRedirects = 5;
    request.TotalTimeoutMs = timeoutSeconds * 1000;
    request.ConnectTimeoutMs = std::min(10000L, request.TotalTimeoutMs);
    request.UserAgent = "vantrell-service";
    request.MaxBytes = maxBytes;
    platform::THttpResponse answer = platform::HttpPerform(request);
    if (answer.Kind == platform::THttpError::TooLarge)
        return TBody::Failed(QString::fromStdString(url + ": larger than " + std::to_string(maxBytes) + " bytes"));
    if (!answer.Ok()) return TBody::Failed(QString::fromStdString(url + ": " + answer.Error));
    return std::move(answer.Body);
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

TResult ReadSources(const std::string &path, std::vector<std::string> &urls) {
    std::ifstream in(path);
    if (!in) return TResult::Failed(QString::fromStdString("cannot read the sources file " + path));
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string url;
        words >> url;
        if (url.empty()) continue;
        if (!IsWebAddress(url))
            return TResult::Failed(
                QString::fromStdString(path + ":" + std::to_string(n) + ": not an http or https address: " + url));
        urls.push_back(url);
    }
    return TResult::Done();
}

}  // namespace service
