/*
 * Draws random numbers, composes random browser identification strings from fixed tables, converts
 * the local clock, and permutes lists in place. RandomDraw feeds the user agent and is the
 * shuffles' default source; a caller's own draw function makes a shuffle repeatable. The generator
 * belongs to the calling thread, so draws need no lock. The two clock functions share the day
 * number 25569, which stands for 1 January 1970.
 */
#include "proxytest/Shuffle.h"

#include <QDateTime>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "common/MyCollection.h"

namespace {

// One generator per thread, seeded from the clock and the thread: workers draw user agents
// at the same time, and two of them seeded in the same tick must not draw alike.
std::mt19937 &Generator() {
    thread_local std::mt19937 generator([] {
        const auto now = std::chrono::high_resolution_clock::now().time_since_epoch().count();
        const auto thread = std::hash<std::thread::id>()(std::this_thread::get_id());
        // The seed sequence takes 32-bit words, so clock count and thread hash each go in as two
        // halves; widening to 64 bits first keeps the shift by 32 defined where the type is
        // narrower.
        std::seed_seq seed{std::uint32_t(now), std::uint32_t(std::uint64_t(now) >> 32), std::uint32_t(thread),
                           std::uint32_t(std::uint64_t(thread) >> 32)};
        return std::mt19937(seed);
    }());
    return generator;
}

const char *const kPlatforms[] = {"Windows; U;", "compatible; MSIE 5.0;", "compatible; MSIE 6.0;",
                                  "compatible; MSIE 7.0;", "compatible; MSIE 8.0;"};

const char *const kSystems[] = {"Windows 95;",     "Windows 98;",     "Windows ME;",    "Windows CE;",
                                "Windows 2000;",   "Windows XP;",     "Windows NT;",    "Windows NT 5.0;",
                                "Windows NT 5.1;", "Windows NT 5.2;", "Windows NT 6.0;"};

// Four tags stand twice on purpose: they are twice as likely.
const char *const kLanguages[] = {
    "af",      "sq",      "ar",    "ar-ar", "ar-dz", "ar-bh", "ar-eg", "ar-iq", "ar-jo", "ar-kw", "ar-lb", "ar-ly",
    "ar-ma",   "ar-om",   "ar-qa", "ar-sa", "ar-sy", "ar-tn", "ar-ae", "ar-ye", "eu",    "be",    "bg",    "ca",
    "zh-hk",   "zh-cn",   "zh-sg", "zh-tw", "zh-mo", "hr",    "cs",    "da",    "da-dk", "nl",    "nl-nl", "nl-be",
    "en",      "en-au",   "en-bz", "en-ca", "en",    "en-ie", "en-jm", "en-nz", "en-za", "en-tt", "en-gb", "en-us",
    "et",      "fo",      "fa",    "fi",    "fi-fi", "fr-be", "fr-ca", "fr-lu", "fr",    "fr-fr", "fr-ch", "mk",
    "gd-ie",   "gd",      "de",    "de-de", "de-at", "de-li", "de-lu", "de-ch", "el",    "he",    "hi",    "hu",
    "hu-hu",   "is",      "id",    "it",    "it-it", "it-ch", "ja",    "ja-jp", "ko",    "ko-kr", "ko",    "lv",
    "lt",      "ms",      "mt",    "no",    "no-no", "nb",    "nn",    "pl",    "pt-br", "pt-pt", "pt",    "rm",
    "ro",      "ro-mo",   "ru",    "ru-ru", "ru-mo", "sz",    "sr",    "sr",    "sk",    "sl",    "sb",    "es-ar",
    "es-bo",   "es-cl",   "es-co", "es-cr", "es-do", "es-ec", "es-sv", "es-es", "es-gt", "es-hn", "es-mx", "es-ni",
    "es-pa",   "es-py",   "es-pe", "es-pr", "es",    "es-uy", "es-us", "es-ve", "sx",    "sv",    "sv-se", "sv-fi",
    "th",      "ts",      "tn",    "tr",    "uk",    "ur",    "us",    "ve",    "vi",    "xh",    "ji",    "zh",
    "zh-Hans", "zh-Hant", "zh-tw", "zu",
};

}  // namespace

int RandomDraw(int Bound) {
    // A bound of 0 would hand the distribution the range 0 to -1, which is undefined. A bound of 1
    // takes nothing from the generator.
    if (Bound <= 1) return 0;
    return std::uniform_int_distribution<int>(0, Bound - 1)(Generator());
}

QString RandomUserAgent() {
    const int n = 1 + RandomDraw(4);
    const char *platform = kPlatforms[RandomDraw(int(std::size(kPlatforms)))];
    const char *system = kSystems[RandomDraw(int(std::size(kSystems)))];
    const char *language = kLanguages[RandomDraw(int(std::size(kLanguages)))];
    return QStringLiteral("Mozilla/%1.0 (%2 %3 %4; rv:1.%5.%6.%7)")
        .arg(n)
        .arg(QLatin1String(platform), QLatin1String(system), QLatin1String(language))
        .arg(RandomDraw(9))
        .arg(RandomDraw(9))
        .arg(RandomDraw(9));
}

double NowDateTime() {
    const QDateTime now = QDateTime::currentDateTime();
    // The epoch count is UTC, so the zone offset in seconds is added as milliseconds to get
    // wall-clock time. One hour east at the epoch gives 3600000 ms, hence 25569 + 1/24.
    const double localMs = double(now.toMSecsSinceEpoch()) + double(now.offsetFromUtc()) * 1000.0;
    return 25569.0 + localMs / 86400000.0;
}

double DateTimeToUnixSeconds(double DateTime) {
    // Whole seconds first (ties to even), then the rest of the day fraction as milliseconds.
    const double s = std::nearbyint((DateTime - 25569.0) * 86400.0);
    const double b = s / 86400.0 + 25569.0;
    // The remainder is negative when the second was rounded up: 1.75 s past the epoch gives s = 2
    // and about -250 ms, together 1.75.
    return s + ((DateTime - b) * 86400000.0) / 1000.0;
}

void ShuffleStrings(QStringList &List, const TRandomDraw &Draw) {
    const int n = int(List.size());
    for (int i = 0; i < n; ++i) {
        // The draw must stay below n - i, or the swap would run past the end. Later steps leave
        // position i alone. With A, B, C a first draw of 2 gives C, B, A.
        const int r = Draw(n - i);
        if (r) List.swapItemsAt(i, i + r);
    }
}

void ShuffleCollection(TMyCollection &Collection, const TRandomDraw &Draw) {
    const int n = Collection.Count();
    for (int i = 0; i < n; ++i) {
        const int r = Draw(n - i);
        // For A, B, C a first draw of 2 gives B, C, A, and the next step starts from C at index 1.
        if (r) Collection.Move(i, i + r);
    }
}
