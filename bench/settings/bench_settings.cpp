// Saving and loading settings that hold two lists of 50,000 tested entries each, against zlib
// alone compressing (level 9) and decompressing the same property stream, in the same run.
//
//   build/bench/bench_settings [ENTRIES-PER-LIST] [ROUNDS]
//
// Prints a table of median times and, as its last line, the two ratios (targets: save 1.3,
// load 2.0).
#include <zlib.h>

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../BenchTiming.h"
#include "core/Decompress.h"
#include "core/ProgramConfig.h"
#include "platform/FileUtils.h"

namespace {

using bench::Median;

// Times the saving and loading of a filled TProgramConfig beside bare zlib calls on the same data.
// Fill makes both lists from one seeded generator, and main keeps the property stream and the
// saved file in memory as input for the zlib side. Each round then passes its four operations to
// this function, which reads a steady clock around the call, so changes of the system time can't
// disturb a result. The medians of the rounds give the ratios. The profile modes leave before that
// and repeat a single operation.
double Seconds(const std::function<void()> &f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Takes the generator by reference, so the second list continues the sequence and differs from the
// first. Adding, removing or moving a draw changes all entries after it, and with them the sizes
// and times to compare with earlier runs.
void Fill(TProxyCollection &list, int count, QRandomGenerator &rng) {
    static const char *countries[][2] = {{"United States", "US"}, {"Germany", "DE"}, {"Russian Federation", "RU"},
                                         {"Україна", "UA"},       {"France", "FR"},  {"Brazil", "BR"},
                                         {"China", "CN"},         {"España", "ES"}};
    const TTriState states[] = {tsUnknown, tsTrue, tsFalse};
    for (int i = 0; i < count; ++i) {
        // The bound has to match the number of rows in the table above.
        const auto &c = countries[rng.bounded(8)];
        const QString ip = QStringLiteral("%1.%2.%3.%4")
                               .arg(rng.bounded(1, 224))
                               .arg(rng.bounded(256))
                               .arg(rng.bounded(256))
                               .arg(rng.bounded(1, 255));
        // The names hold Cyrillic and accented letters, hence UTF-8. The rank moves in quarters
        // from 0 to 5: a draw of 18 gives 4.5.
        TProxtData *e = list.Add(QString::fromUtf8(c[0]), QString::fromUtf8(c[1]), rng.bounded(21) * 0.25, ip,
                                 static_cast<int>(rng.bounded(1, 65536)));
        e->SetAlive(states[rng.bounded(3)]);
        e->SetTranparent(states[rng.bounded(3)]);
        e->SetAnonymous(states[rng.bounded(3)]);
        e->SetElite(states[rng.bounded(3)]);
        e->SetBotnet(states[rng.bounded(3)]);
        e->SetHttpGet(states[rng.bounded(3)]);
        e->SetHttpPost(states[rng.bounded(3)]);
        e->SetHttpsGet(states[rng.bounded(3)]);
        e->SetHttpsPost(states[rng.bounded(3)]);
        // The random fraction gives nearly every speed a long tail of digits, which makes the
        // stream harder to compress than whole numbers would.
        e->SetSpeed(rng.bounded(1, 4000000) + rng.generateDouble());
        e->SetPing(rng.bounded(1, 15000) / 1000.0);
        e->SetTested(true);
    }
}

}  // namespace

int main(int argc, char **argv) {
    // A count that is zero, negative or no number becomes 1, so the medians have at least one
    // round to work on.
    const int entries = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    // The folder is deleted with everything in it when main returns.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "bench_settings: no temporary folder\n");
        return 1;
    }
    const QString path = dir.filePath(QStringLiteral("config.cfg"));

    QRandomGenerator rng(20240601);
    TProgramConfig config;
    Fill(config.ProxyList(), entries, rng);
    Fill(config.ProxyListUser(), entries, rng);
    config.BanedProxy() = {QStringLiteral("1.2.3.4=45000.5")};

    const std::string stream = config.SaveToStream();
    config.SaveToFile(path);
    std::string file;
    // The bytes are kept as they are on disk, still compressed, because the zlib side unpacks them
    // directly.
    platform::ReadWholeFile(path.toStdString(), file);

    // "profile-parse": only the reading of the property stream, for a profiler's eyes.
    if (argc > 3 && std::string(argv[3]) == "profile-parse") {
        // The mode is the third argument, so entries and rounds must be given before it. The
        // config is built before the clock starts; its release falls outside the time as well.
        for (int r = 0; r < rounds; ++r) {
            auto fresh = std::make_unique<TProgramConfig>();
            std::printf("parse %.1f ms\n", Seconds([&] { fresh->LoadFromStream(stream); }) * 1e3);
        }
        return 0;
    }
    // "profile-load": only loads, for a profiler's eyes.
    if (argc > 3 && std::string(argv[3]) == "profile-load") {
        for (int r = 0; r < rounds; ++r) {
            auto fresh = std::make_unique<TProgramConfig>();
            std::printf("load %.1f ms\n", Seconds([&] { fresh->LoadFromFile(path); }) * 1e3);
        }
        return 0;
    }

    std::vector<double> save, compress, load, decompress;
    std::string sink;
    for (int r = 0; r < rounds; ++r) {
        // Peer first and ours second in one round, so drifts of the machine hit both alike.
        compress.push_back(Seconds([&] {
            // compressBound gives the largest size the output can reach, so compress2 has room
            // whatever the data. The buffer keeps that size between rounds, so only the first one
            // pays for growing it.
            uLongf size = compressBound(static_cast<uLong>(stream.size()));
            sink.resize(size);
            compress2(reinterpret_cast<Bytef *>(sink.data()), &size, reinterpret_cast<const Bytef *>(stream.data()),
                      static_cast<uLong>(stream.size()), 9);
        }));
        save.push_back(Seconds([&] { config.SaveToFile(path); }));
        // zlib alone, told the exact size, into a fresh buffer as any reader needs one.
        decompress.push_back(Seconds([&] {
            uLongf size = static_cast<uLongf>(stream.size());
            // new char[] leaves the memory unset; a std::string would first fill it with zeros and
            // add that to zlib's time.
            auto out = std::unique_ptr<char[]>(new char[size]);
            uncompress(reinterpret_cast<Bytef *>(out.get()), &size, reinterpret_cast<const Bytef *>(file.data()),
                       static_cast<uLong>(file.size()));
            // Stands in for the return code of uncompress: the file has to unpack to exactly the
            // length of the property stream, or the two sides would not be doing the same work.
            if (size != stream.size()) std::abort();
        }));
        auto fresh = std::make_unique<TProgramConfig>();  // made and freed outside the timing
        load.push_back(Seconds([&] { fresh->LoadFromFile(path); }));
        // A load that loses entries would look fast, so a wrong count in either list ends the run
        // without a result.
        if (fresh->ProxyList().Count() != entries || fresh->ProxyListUser().Count() != entries) std::abort();
        // Splits a load into reading, unpacking and parsing. It runs after the round's timings are
        // stored, so the extra work is not part of them.
        if (std::getenv("VT_BENCH_DETAIL")) {
            std::string raw, bytes;
            const double read = Seconds([&] { platform::ReadWholeFile(path.toStdString(), bytes); });
            std::printf("detail: reading the file %.1f ms\n", read * 1e3);
            TInflated buffer;
            const double inflate = Seconds([&] { buffer = InflateZlib(file, kMaxStoreStream); });
            // The copy into a string is made between the two timings and counts for neither.
            raw = std::string(buffer.View());
            auto again = std::make_unique<TProgramConfig>();
            const double parse = Seconds([&] { again->LoadFromStream(raw); });
            std::printf("detail: our decompression %.1f ms, parsing %.1f ms\n", inflate * 1e3, parse * 1e3);
        }
    }

    const double s = Median(save), c = Median(compress), l = Median(load), d = Median(decompress);
    std::printf("entries per list     %d (two lists), %d rounds, medians\n", entries, rounds);
    std::printf("property stream      %.1f MB, file %.2f MB\n", stream.size() / 1e6, file.size() / 1e6);
    std::printf("%-20s %10s\n", "operation", "ms");
    std::printf("%-20s %10.1f\n", "save (ours)", s * 1e3);
    std::printf("%-20s %10.1f\n", "zlib compress -9", c * 1e3);
    std::printf("%-20s %10.1f\n", "load (ours)", l * 1e3);
    std::printf("%-20s %10.1f\n", "zlib uncompress", d * 1e3);
    // Both medians of a ratio are in seconds, so the unit cancels: a save of 0.26 s against 0.20 s
    // for zlib prints 1.30. Below the target is better.
    std::printf("ratio save/compress %.2f (target 1.3)  load/decompress %.2f (target 2.0)\n", s / c, l / d);
    return 0;
}
