#pragma once

#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include "core/Result.h"

class TQNProxyTest;

// The checker's page lists as a text file: one page a line, tab-separated, "#" comments.
//   judge<TAB>URL            our judge's type page (start-up exchange, anonymity test)
//   echo<TAB>URL[<TAB>POST-URL] a public echo judge (JSON "origin"/"headers"/"form", or
//                            "REMOTE_ADDR = ..." lines); the anonymity form goes to POST-URL,
//                            or to URL when none is given
//   dnsbl<TAB>ZONE           a DNS block list asked about proxies an echo judge judged
//   live<TAB>URL<TAB>KEYWORD a page for the liveness test and a phrase it holds
//   https<TAB>URL<TAB>KEYWORD a page for the HTTPS test and a phrase it holds
//   speed<TAB>URL            a download for the speed test
struct TCheckPages {
    QStringList Judges;
    QList<QPair<QString, QString>> Echo;  // URL, POST-URL (empty: URL)
    QStringList Dnsbl;
    QList<QPair<QString, QString>> Live;
    QList<QPair<QString, QString>> Https;
    QStringList Speed;

    // Reads a pages file; fails with "line N: reason" for the first line it cannot take.
    TResult Parse(QByteArrayView Text);
    // The built-in list (resources/checker/pages.tsv).
    static TCheckPages BuiltIn();
    // Hands every page to the manager's lists.
    void ApplyTo(TQNProxyTest &Test) const;
};
