// Country look-ups: the built-in tables against libmaxminddb over the same data (the mmdb
// form of geo-whois-asn-country), the same random addresses, one process. Both start from
// the address as text; libmaxminddb gets its fastest path (inet_pton, then a look-up by
// socket address). Prints a table and, last, the rate ratio.
// usage: country_lookup MMDB_FILE [ADDRESSES] [ROUNDS]
#include <arpa/inet.h>
#include <maxminddb.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/CountryDatabase.h"

namespace {
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}
}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: country_lookup MMDB_FILE [ADDRESSES] [ROUNDS]\n");
        return 2;
    }
    // Without arguments: a million addresses and five rounds.
    const size_t count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;

    auto t = std::chrono::steady_clock::now();
    TCountryDatabase ours;
    ours.LoadDatabase();
    const double loadOurs = Seconds(t);

    MMDB_s mmdb;
    t = std::chrono::steady_clock::now();
    // The file is mapped, not read in: its pages are loaded when first touched, so this load time
    // leaves out most of the reading.
    if (MMDB_open(argv[1], MMDB_MODE_MMAP, &mmdb) != MMDB_SUCCESS) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    const double loadTheirs = Seconds(t);

    // A fixed seed, so every run looks up the same addresses.
    std::mt19937 rng(42);
    std::vector<std::string> texts;
    // Both text forms are made beforehand, so neither side pays for a conversion during the timed
    // rounds.
    std::vector<QString> qtexts;
    texts.reserve(count);
    qtexts.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const std::uint32_t a = rng();
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", a >> 24, a >> 16 & 255, a >> 8 & 255, a & 255);
        texts.emplace_back(buffer);
        qtexts.push_back(QString::fromLatin1(buffer));
    }

    // Agreement on the first addresses: the same data should give the same countries.
    size_t agree = 0, checked = std::min<size_t>(count, 100000);
    // Not timed, but it also touches both data sets before the rounds begin.
    for (size_t i = 0; i < checked; ++i) {
        const QString ourCode = ours.GetCountryByIp(qtexts[i]).code;
        int gai = 0, mmdbError = 0;
        MMDB_lookup_result_s r = MMDB_lookup_string(&mmdb, texts[i].c_str(), &gai, &mmdbError);
        std::string theirCode;
        if (r.found_entry) {
            MMDB_entry_data_s data;
            if (MMDB_get_value(&r.entry, &data, "country_code", nullptr) == MMDB_SUCCESS && data.has_data &&
                data.type == MMDB_DATA_TYPE_UTF8_STRING)
                theirCode.assign(data.utf8_string, data.data_size);
        }
        // Adds 1 for a match. An address the mmdb does not hold leaves theirCode empty and agrees
        // only if the built-in code is empty too.
        agree += ourCode.toStdString() == theirCode;
    }

    std::vector<double> oursRate, theirsRate, ratios;
    // Takes something from each successful look-up and is printed at the end, so the compiler
    // cannot drop the loops as unused work.
    size_t sink = 0;
    for (int round = 0; round < rounds; ++round) {
        t = std::chrono::steady_clock::now();
        for (const QString &ip : qtexts) sink += ours.GetCountryByIp(ip).cIndex;
        const double a = count / Seconds(t);

        t = std::chrono::steady_clock::now();
        for (const std::string &ip : texts) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            // Parsing stays inside the timed loop because the built-in look-up starts from text as
            // well.
            if (inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1) continue;
            int mmdbError = 0;
            MMDB_lookup_result_s r = MMDB_lookup_sockaddr(&mmdb, reinterpret_cast<sockaddr *>(&address), &mmdbError);
            if (!r.found_entry) continue;
            MMDB_entry_data_s data;
            if (MMDB_get_value(&r.entry, &data, "country_code", nullptr) == MMDB_SUCCESS && data.has_data)
                sink += data.data_size;
        }
        const double b = count / Seconds(t);
        oursRate.push_back(a);
        theirsRate.push_back(b);
        // The ratio is taken within a round, where both loops ran one after the other, so a slow
        // spell of the machine tends to hit both. The median of these can differ from the ratio of
        // the two medians printed above it.
        ratios.push_back(a / b);
    }
    // Closed only after the last round, as the entries found point into the mapped file.
    MMDB_close(&mmdb);
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("%zu random addresses, %d rounds; agreement on %zu addresses: %.2f%% (checksum %zu)\n", count, rounds,
                checked, 100.0 * agree / checked, sink % 1000);
    std::printf("%-28s%14s%12s\n", "", "lookups/s", "load ms");
    std::printf("%-28s%14.0f%12.2f\n", "built-in tables", median(oursRate), loadOurs * 1000);
    std::printf("%-28s%14.0f%12.2f\n", "libmaxminddb (mmdb)", median(theirsRate), loadTheirs * 1000);
    std::printf("ratio built-in/libmaxminddb (median, goal >= 2.0): %.2f\n", median(ratios));
    return 0;
}
