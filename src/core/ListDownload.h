#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TProgramConfig;
class TProxyCollection;
class TProxtData;

// Fetching the downloaded proxy list: the proxy service's form request or the custom URL's
// page, over the platform's HTTP client. The fetch is a blocking call meant for a worker
// thread, and reads a custom page as it arrives into a list of its own; putting the answer
// into the program's list is for the thread that owns that list.
namespace listdownload {

// The largest answer taken: text of a custom URL, or the service's answer (compressed, and
// again after decompression). Anything larger is an error, never a memory exhaustion.
constexpr std::size_t kMaxAnswer = std::size_t(256) << 20;

// "yes" -> "2", "no" -> "1", anything else -> "any" (exact comparison).
QByteArray AnyYesNoToCode(const QString &Value);
// "anonymous or elite" -> "23", "elite" -> "3", "transparent" -> "1", "anonymous" -> "2",
// anything else -> "any" (exact, case-sensitive comparison).
QByteArray ProxyTypeToCode(const QString &Value);

using TFields = std::vector<std::pair<QByteArray, QByteArray>>;
// The service request's text fields, in the order the service is sent them.
TFields ServiceFields(const TProgramConfig &Config);

struct TRequest {
    QString Url;
    bool Service = false;  // a form POST to the service, answered with a zlib stream
    TFields Fields;        // the form's fields (service only)
    int ConnectTimeoutMs = 15000;
    int TotalTimeoutMs = 120000;
    std::size_t BodyLimit = kMaxAnswer;
    bool NoDuplicates = true;  // the duplicate rule of the list the answer is for
    QString Invalid;           // set when the request must not be made (why)
};

// The request the settings ask for: the service (VIP) or the custom URL. A custom URL that is
// not an http or https address with a host gives a request with Invalid set.
TRequest RequestFor(const TProgramConfig &Config, const QString &ServiceUrl);

struct TAnswer {
    bool Ok = false;
    QString Error;     // why it failed, in words
    std::string Body;  // the service's answer, as it came (compressed)
    // A custom page's entries, read by the plain-text reader while the page arrived (with the
    // request's duplicate rule, and no active entry yet).
    std::shared_ptr<TProxyCollection> Entries;
};

// Makes the request: redirects followed (http and https only), gzip/deflate undone, error
// statuses failing, both time-outs applied. Abort, when given, ends the transfer soon after it
// turns true. A custom page is read as it arrives; only the entries are kept.
TAnswer Fetch(const TRequest &Request, const std::atomic<bool> *Abort = nullptr);

// Puts a successful answer into List (emptied first, Active kept at its head): the service's
// zlib answer through the service-answer reader (whose error answers go to the list's
// OnErrorAnswer); a custom page's entries are moved over (Answer.Entries ends empty). Throws
// std::exception (with the reason) for a service answer that does not decompress, inflates
// past kMaxAnswer, or has a line the reader cannot convert; the list then holds what was read
// before.
void ReadAnswer(TProxyCollection &List, const TRequest &Request, const TAnswer &Answer, const TProxtData *Active);

}  // namespace listdownload
