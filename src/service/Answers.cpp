#include "Answers.h"

#include <zlib.h>

#include <QDateTime>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/ServiceApi.h"

namespace service {

namespace {

// Lang is the name matched against requests. The numbered places are filled by QString::arg, so a
// translation may put them in any order but must keep the same numbers.
struct TTexts {
    const char *Lang;
    const char *Malformed;  // %1: the field
    const char *NotYet;     // %1: number of sources, %2: time of the next round
    const char *NotYetLater;
};

// Error texts, one row per language; never a "|" inside.
const TTexts kTexts[] = {
    {"english", "The request is malformed: the field \"%1\" has a value this service does not accept.",
     "This service has no checked proxies yet. It reads %1 public proxy lists and checks every proxy it finds; "
     "the next round starts at %2 UTC.",
     "This service has no checked proxies yet; its checker adds them as it finds live ones. Please try again later."},
    {"russian", "Неверный запрос: поле «%1» имеет значение, которое сервис не принимает.",
     "У сервиса ещё нет проверенных прокси. Он читает открытые списки прокси (%1) и проверяет каждый найденный "
     "прокси; следующий круг начнётся в %2 UTC.",
     "У сервиса ещё нет проверенных прокси; он добавляет их по мере проверки. Попробуйте позже."},
    {"ukrainian", "Хибний запит: поле «%1» має значення, якого сервіс не приймає.",
     "Сервіс ще не має перевірених проксі. Він читає відкриті списки проксі (%1) і перевіряє кожен знайдений "
     "проксі; наступне коло почнеться о %2 UTC.",
     "Сервіс ще не має перевірених проксі; він додає їх у міру перевірки. Спробуйте пізніше."},
    {"french", "Requête mal formée : le champ « %1 » a une valeur que ce service n'accepte pas.",
     "Ce service n'a encore aucun proxy vérifié. Il lit des listes publiques de proxys (%1) et vérifie chaque "
     "proxy trouvé ; le prochain tour commence à %2 UTC.",
     "Ce service n'a encore aucun proxy vérifié ; il les ajoute au fil des vérifications. Réessayez plus tard."},
    {"spanish", "Solicitud mal formada: el campo «%1» tiene un valor que este servicio no acepta.",
     "Este servicio aún no tiene proxies comprobados. Lee listas públicas de proxies (%1) y comprueba cada proxy "
     "que encuentra; la próxima ronda empieza a las %2 UTC.",
     "Este servicio aún no tiene proxies comprobados; los añade a medida que los comprueba. Inténtelo más tarde."},
    {"german", "Ungültige Anfrage: Das Feld „%1“ hat einen Wert, den dieser Dienst nicht annimmt.",
     "Dieser Dienst hat noch keine geprüften Proxys. Er liest öffentliche Proxy-Listen (%1) und prüft jeden "
     "gefundenen Proxy; die nächste Runde beginnt um %2 UTC.",
     "Dieser Dienst hat noch keine geprüften Proxys; er fügt sie hinzu, sobald sie geprüft sind. Bitte später "
     "erneut versuchen."},
    {"slovak", "Neplatná požiadavka: pole „%1“ má hodnotu, ktorú táto služba neprijíma.",
     "Táto služba ešte nemá overené proxy. Číta verejné zoznamy proxy (%1) a overuje každé nájdené proxy; "
     "ďalšie kolo začne o %2 UTC.",
     "Táto služba ešte nemá overené proxy; pridáva ich postupne, ako ich overí. Skúste to neskôr."},
};

// Falls back to the first row, so English has to stay at the top of the table.
const TTexts &TextsFor(const std::string &lang) {
    for (const auto &t : kTexts)
        if (lang == t.Lang) return t;
    return kTexts[0];
}

// Accepts a plain decimal number from 0 to max and nothing else. The whole string must be used up:
// "12.5" passes, while "12x", "1e5" (the fixed format stops at the e) and "-3" give nullopt. "inf"
// and "nan" parse but fail the finite test.
std::optional<double> Number(const std::string &s, double max) {
    if (s.empty() || s.size() > 16) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v) || v < 0 || v > max) return std::nullopt;
    return v;
}

// Changes ASCII letters only, so the bytes of UTF-8 text pass through untouched and the locale has
// no influence.
std::string Lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Ignores case, so "Error" and "ERROR" inside a longer word count too.
bool ContainsError(const std::string &s) {
    return Lower(s).find("error") != std::string::npos;
}

std::string Format1(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// A country name as one field of the client's reader: quoted, quotes doubled, no line breaks
// or separators that would end the field early.
std::string QuotedName(const QString &name) {
    // Working byte by byte is sound for UTF-8, because the ASCII characters tested here never
    // occur inside a multi-byte character.
    std::string out = "\"";
    for (char c : name.toStdString()) {
        if (c == '"')
            out += "\"\"";
        else if (c == '\r' || c == '\n' || c == '|' || c == ':')
            out += ' ';
        else
            out += c;
    }
    return out + "\"";
}

}  // namespace

// Taken from the text table, so a new row there adds its language here as well; the list is built
// on first use and shared from then on.
const std::vector<std::string> &Languages() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> v;
        for (const auto &t : kTexts) v.emplace_back(t.Lang);
        return v;
    }();
    return all;
}

std::string LanguageOrEnglish(std::string_view lang) {
    // Only 32 characters are copied, however long the input is. That is longer than any name in
    // the table, so the cut cannot produce a match.
    std::string l = Lower(std::string(lang.substr(0, 32)));
    for (const auto &t : kTexts)
        if (l == t.Lang) return l;
    // The result is always a name from the table, so it can go into a link or a cache key without
    // escaping.
    return "english";
}

// Joins all filters and the language into the text that identifies an answer in the cache. A new
// filter has to be added here too, or requests that differ only in it would share one answer.
std::string TListRequest::Key() const {
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s|%d|%d|%d|%d|%.6g|%.6g|%.6g|%.6g|%.6g|%s", Country.c_str(), Ssl, Post, Type, Port,
                  SpeedKBs, MaxPing, Uptime, UptimeHours, IntervalMinutes, Lang.c_str());
    return buf;
}

bool ParseListRequest(const std::function<std::optional<std::string>(const char *)> &field, TListRequest &out,
                      std::string &badField) {
    auto bad = [&](const char *name) {
        badField = name;
        return false;
    };
    // The language first: it is the language of the error text for the other fields.
    namespace f = serviceapi::field;
    if (auto v = field(f::Lang)) out.Lang = LanguageOrEnglish(*v);
    if (auto v = field(f::Country)) {
        std::string c = Lower(*v);
        // Empty is what a program with fresh settings sends: no filter.
        if (c.empty()) c = "any";
        if (c != "any" &&
            !(c.size() == 2 && std::all_of(c.begin(), c.end(), [](char x) { return x >= 'a' && x <= 'z'; })))
            return bad(f::Country);
        out.Country = c;
    }
    for (auto [name, target] : {std::pair{f::Ssl, &out.Ssl}, std::pair{f::Post, &out.Post}}) {
        if (auto v = field(name)) {
            std::string s = Lower(*v);
            if (s == "2")
                *target = 2;
            else if (s == "1")
                *target = 1;
            else if (s == "any" || s.empty())
                *target = 0;
            else
                return bad(name);
        }
    }
    if (auto v = field(f::Type)) {
        std::string s = Lower(*v);
        if (s == "1" || s == "2" || s == "3" || s == "23")
            out.Type = std::stoi(s);
        else if (s == "any" || s.empty())
            out.Type = 0;
        else
            return bad(f::Type);
    }
    if (auto v = field(f::Port)) {
        std::string s = Lower(*v);
        if (s == "any" || s.empty()) {
            out.Port = 0;
        } else {
            auto n = Number(s, 65535);
            if (!n || *n < 1 || *n != std::floor(*n)) return bad(f::Port);
            out.Port = int(*n);
        }
    }
    struct {
        const char *Name;
        double *Target;
        double Max;
    } numbers[] = {{f::Speed, &out.SpeedKBs, 1e7},
                   {f::Ping, &out.MaxPing, 1e5},
                   {f::Uptime, &out.Uptime, 100},
                   {f::UptimeHours, &out.UptimeHours, 1e6},
                   {f::Interval, &out.IntervalMinutes, 1e7}};
    for (auto &n : numbers) {
        if (auto v = field(n.Name)) {
            auto d = v->empty() ? std::optional<double>(0) : Number(*v, n.Max);
            if (!d) return bad(n.Name);
            *n.Target = *d;
        }
    }
    return true;
}

std::string Compress(const std::string &text) {
    // compressBound gives the largest size the result can take. compress2 then replaces size with
    // the real length, to which the string is cut.
    uLongf size = compressBound(uLong(text.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(text.data()),
                  uLong(text.size()), 6) != Z_OK)
        return std::string();
    out.resize(size);
    return out;
}

// Adds up weighted shares that total 1 and scales them to 0 to 10 with one decimal. For example 8
// of 10 checks alive, speed 512000, ping 1, type 2, HTTPS and no POST give 10 * (0.32 + 0.15 +
// 0.12 + 0.09 + 0.1) = 7.8.
double TSnapshot::Rating(const TProxyRow &r) {
    double uptime = r.ChecksTotal > 0 ? double(r.ChecksAlive) / r.ChecksTotal : 0;
    // The share grows up to 500 units of 1024 and stays at 1 above that; a speed of 0 or below
    // earns nothing.
    double speed = r.Speed > 0 ? std::min(1.0, r.Speed / 1024 / 500) : 0;
    // A ping of 0 earns the full share and 5 or more none; a negative ping means no measurement
    // here and earns none either.
    double ping = r.Ping >= 0 ? std::max(0.0, 1 - r.Ping / 5) : 0;
    double type = r.Type == 3 ? 1 : r.Type == 2 ? 0.6 : r.Type == 1 ? 0.2 : 0;
    double v =
        10 * (0.4 * uptime + 0.15 * speed + 0.15 * ping + 0.15 * type + 0.1 * (r.Https == 1) + 0.05 * (r.Post == 1));
    return std::round(std::clamp(v, 0.0, 10.0) * 10) / 10;
}

TSnapshot::TSnapshot(const std::vector<TProxyRow> &rows, std::optional<TRelease> release, TServiceState state,
                     double now, int maxLines)
    : FRelease(std::move(release)), FState(std::move(state)), FNow(now), FMaxLines(maxLines) {
    std::map<std::string, std::string> countries;  // code -> name
    std::map<int, int> ports;                      // port -> live proxies
    for (const auto &r : rows) {
        if (!r.Alive) continue;
        TListedProxy p;
        p.Country = r.CountryCode.toLower().toStdString();
        p.Port = r.Port;
        p.Type = r.Type;
        p.Post = r.Post;
        p.Https = r.Https;
        p.Speed = r.Speed;
        p.Ping = r.Ping;
        p.Uptime = r.ChecksTotal > 0 ? 100.0 * r.ChecksAlive / r.ChecksTotal : 0;
        p.FirstAlive = r.FirstAlive;
        p.LastAlive = r.LastAlive;
        p.Rating = Rating(r);
        // A proxy whose country is not known carries an empty code and name, as the program's own
        // country look-up gives for such an address: every list then shows it alike.
        p.Line = r.IP.toStdString() + ":" + std::to_string(r.Port) + "|" + p.Country + "|" + QuotedName(r.Country) +
                 "|" + Format1(p.Rating);
        if (ContainsError(p.Line)) continue;  // the client would take the whole answer for an error
        if (!p.Country.empty()) countries.emplace(p.Country, r.Country.toStdString());
        ++ports[r.Port];
        FListed.push_back(std::move(p));
    }
    std::stable_sort(FListed.begin(), FListed.end(),
                     [](const TListedProxy &a, const TListedProxy &b) { return a.Rating > b.Rating; });

    // "any" heads both parts: the program's preferences offer only what the catalogue holds, and
    // a user who wants no country or no port filter must be able to say so.
    FCatalogue = "any:any\n";
    std::vector<std::pair<std::string, std::string>> byName(countries.begin(), countries.end());
    std::sort(byName.begin(), byName.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
    for (auto &[code, name] : byName) {
        std::replace(name.begin(), name.end(), ':', ' ');
        std::replace(name.begin(), name.end(), '\n', ' ');
        FCatalogue += code + ":" + name + "\n";
    }
    FCatalogue += "\nany:any\n";
    std::vector<std::pair<int, int>> byUse(ports.begin(), ports.end());
    std::sort(byUse.begin(), byUse.end(), [](const auto &a, const auto &b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    for (const auto &[port, count] : byUse) FCatalogue += std::to_string(port) + ":" + std::to_string(port) + "\n";
}

std::string TSnapshot::FaqUrl(const std::string &lang) const {
    // The public address ends with "/".
    return FState.PublicUrl.toStdString() + std::string(serviceapi::FaqPath.substr(1)) + "?" +
           std::string(serviceapi::LangKey) + "=" + LanguageOrEnglish(lang);
}

std::string TSnapshot::ErrorAnswer(const std::string &message, const std::string &lang) const {
    // Three fields separated by "|": the marker, the message and the help link. A "|" in the
    // message would shift the link, which is why the texts must not contain one.
    return Compress("Error|" + message + "|" + FaqUrl(lang));
}

std::string TSnapshot::MalformedAnswer(const std::string &field, const std::string &lang) const {
    return ErrorAnswer(QString::fromUtf8(TextsFor(lang).Malformed).arg(QString::fromStdString(field)).toStdString(),
                       lang);
}

// Walks the proxies from the best rating down and stops at FMaxLines, so a limit cuts off the
// lowest rated matches. Filters combine: a proxy has to pass every one that is set.
std::string TSnapshot::BuildList(const TListRequest &q) const {
    std::string text;
    int lines = 0;
    for (const auto &p : FListed) {
        if (lines >= FMaxLines) break;
        if (q.Country != "any" && p.Country != q.Country) continue;
        if (q.Port && p.Port != q.Port) continue;
        // With 2 only proxies whose Https is 1 remain, with 1 only the others; any value but 1
        // counts as lacking it. The POST filter below works the same way.
        if (q.Ssl && (q.Ssl == 2) != (p.Https == 1)) continue;
        if (q.Post && (q.Post == 2) != (p.Post == 1)) continue;
        if (q.Type == 23 ? !(p.Type == 2 || p.Type == 3) : (q.Type && p.Type != q.Type)) continue;
        // The request counts in units of 1024, the row in single ones: a wish for 50 needs a speed
        // of at least 51200. Negative speeds, pings and times fail their filters once these are
        // set.
        if (q.SpeedKBs > 0 && !(p.Speed >= 0 && p.Speed / 1024 >= q.SpeedKBs)) continue;
        if (q.MaxPing > 0 && !(p.Ping >= 0 && p.Ping <= q.MaxPing)) continue;
        if (q.Uptime > 0 && p.Uptime < q.Uptime) continue;
        // Ages are measured from the snapshot's own time, not the clock, so a cached answer equals
        // a freshly built one. An interval of 30 lets through proxies seen alive in the 1800
        // seconds before it.
        if (q.UptimeHours > 0 && !(p.FirstAlive >= 0 && (FNow - p.FirstAlive) / 3600 >= q.UptimeHours)) continue;
        if (q.IntervalMinutes > 0 && !(p.LastAlive >= 0 && FNow - p.LastAlive <= q.IntervalMinutes * 60)) continue;
        if (lines++) text += '\n';  // no empty line anywhere, none at the end either
        text += p.Line;
    }
    return text;
}

// Sends the explanation only when the snapshot lists no proxies at all. A filter that matches none
// yields an empty list, compressed like any other.
std::string TSnapshot::ListAnswer(const TListRequest &q) {
    if (FListed.empty()) {
        const TTexts &t = TextsFor(q.Lang);
        QString message;
        // The text with the time is used only when both the number of sources and the next round
        // are known.
        if (FState.Sources > 0 && FState.NextCheck > 0)
            message = QString::fromUtf8(t.NotYet)
                          .arg(FState.Sources)
                          .arg(QDateTime::fromSecsSinceEpoch(qint64(FState.NextCheck), Qt::UTC).toString("HH:mm"));
        else
            message = QString::fromUtf8(t.NotYetLater);
        return ErrorAnswer(message.toStdString(), q.Lang);
    }
    std::string key = q.Key();
    {
        std::lock_guard<std::mutex> g(FCacheLock);
        if (auto it = FCache.find(key); it != FCache.end()) return it->second;
    }
    // Filtering and compressing run outside the lock, so one slow answer does not hold up other
    // requests. Two threads may build the same answer at once; emplace then keeps the first, and
    // both are equal.
    std::string answer = Compress(BuildList(q));
    std::lock_guard<std::mutex> g(FCacheLock);
    // Limits the memory that many different requests can take: the cache grows to 4097 answers,
    // and the next new one empties it first.
    if (FCache.size() > 4096) FCache.clear();
    FCache.emplace(key, answer);
    return answer;
}

// Gives major|minor|build|message|link, or an empty string when there is no release.
std::string TSnapshot::UpdateAnswer(const std::string &lang) const {
    if (!FRelease) return std::string();
    const auto &m = FRelease->Messages;
    auto it = m.find(QString::fromStdString(LanguageOrEnglish(lang)));
    // The message is looked up in the requested language, then in English, then as the first one
    // in the map; with no messages at all the field stays empty.
    if (it == m.end()) it = m.find("english");
    QString message = it == m.end() ? (m.empty() ? QString() : m.begin()->second) : it->second;
    return std::to_string(FRelease->Major) + "|" + std::to_string(FRelease->Minor) + "|" +
           std::to_string(FRelease->Build) + "|" + message.toStdString() + "|" + FRelease->Link.toStdString();
}

}  // namespace service
