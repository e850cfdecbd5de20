// One custom-URL list download as the tray program makes it: the transfer (libcurl, redirects,
// decoding, bounds) with the plain-text reader reading the page as it arrives, then the entries
// put into the list. Prints the entry count.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "common/ProxyList.h"
#include "core/ListDownload.h"

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_download URL\n");
        return 2;
    }
    listdownload::TRequest request;
    request.Url = QString::fromLocal8Bit(argv[1]);
    QElapsedTimer clock;
    clock.start();
    const listdownload::TAnswer answer = listdownload::Fetch(request);
    const qint64 fetched = clock.elapsed();
    if (!answer.Ok) {
        std::fprintf(stderr, "bench_download: %s\n", answer.Error.toLocal8Bit().constData());
        return 1;
    }
    TProxyCollection list;
    list.SetNoDuplicates(true);
    listdownload::ReadAnswer(list, request, answer, nullptr);
    std::printf("%d\n", list.Count());
    // The two phases, for a look inside: the transfer with the reading, then the entries put
    // into the list.
    if (qEnvironmentVariableIsSet("VT_BENCH_PHASES"))
        std::fprintf(stderr, "transfer and read %lld ms, into the list %lld ms\n", fetched, clock.elapsed() - fetched);
    return 0;
}
