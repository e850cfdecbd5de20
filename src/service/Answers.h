#pragma once
// The answers of "/engine/index2.php": the proxy list, the update check and the country/port
// catalogue. They are made from a snapshot of the store that is read again every few
// seconds, so request threads never wait for the database; list answers are kept per filter
// for the life of the snapshot.
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Store.h"

namespace service {

// The languages of error texts and of the FAQ page, by their English names as the program
// sends them ("english" first).
const std::vector<std::string> &Languages();
// A known language, or "english".
std::string LanguageOrEnglish(std::string_view lang);

// The fields of a list request, read and checked.
struct TListRequest {
    std::string Country = "any";  // lower case code, or "any"
    int Ssl = 0;                  // 0 any, 2 yes, 1 no (the program's numbering)
    int Post = 0;
    int Type = 0;  // 0 any, 1 transparent, 2 anonymous, 3 elite, 23 anonymous or elite
    int Port = 0;  // 0 any
    double SpeedKBs = 0, MaxPing = 0, Uptime = 0, UptimeHours = 0, IntervalMinutes = 0;
    std::string Lang = "english";

    std::string Key() const;  // equal for requests with equal answers
};

// Reads the request from its fields (field(name) gives a value or nothing). A value outside
// its set makes the request malformed: false, with the field's name in badField.
bool ParseListRequest(const std::function<std::optional<std::string>(const char *)> &field, TListRequest &out,
                      std::string &badField);

// What the service says about itself when it has nothing to offer yet.
struct TServiceState {
    int Sources = 0;        // list addresses the worker fetches
    double NextCheck = -1;  // Unix seconds of the worker's next round, -1 when not known here
    QString PublicUrl;      // base of the FAQ address, ending in "/"
};

struct TListedProxy {
    std::string Line;  // "ip:port|cc|"Name"|rating"
    std::string Country;
    int Port = 0;
    int Type = 0, Post = 0, Https = 0;
    double Speed = -1, Ping = -1, Uptime = 0, FirstAlive = -1, LastAlive = -1;
    double Rating = 0;
};

class TSnapshot {
public:
    TSnapshot(const std::vector<TProxyRow> &rows, std::optional<TRelease> release, TServiceState state, double now,
              int maxLines);

    // The list answer, compressed (zlib).
    std::string ListAnswer(const TListRequest &request);
    // An error answer "Error|MESSAGE|FAQ-URL", compressed.
    std::string ErrorAnswer(const std::string &message, const std::string &lang) const;
    std::string MalformedAnswer(const std::string &field, const std::string &lang) const;
    std::string UpdateAnswer(const std::string &lang) const;
    const std::string &Catalogue() const { return FCatalogue; }

    int LiveCount() const { return int(FListed.size()); }
    std::string FaqUrl(const std::string &lang) const;

    static double Rating(const TProxyRow &row);

private:
    std::string BuildList(const TListRequest &request) const;

    std::vector<TListedProxy> FListed;  // alive at their last check, best first
    std::optional<TRelease> FRelease;
    TServiceState FState;
    double FNow;
    int FMaxLines;
    std::string FCatalogue;

    std::mutex FCacheLock;
    std::unordered_map<std::string, std::string> FCache;
};

// zlib (RFC 1950) of text.
std::string Compress(const std::string &text);

}  // namespace service
