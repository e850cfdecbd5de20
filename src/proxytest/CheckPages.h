#pragma once

#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class TQNProxyTest;

// The checker's page lists as a text file: one page a line, tab-separated, "#" comments.
//   judge<TAB>URL            the judge's type page (start-up exchange, anonymity test)
//   live<TAB>URL<TAB>KEYWORD a page for the liveness test and a phrase it holds
//   https<TAB>URL<TAB>KEYWORD a page for the HTTPS test and a phrase it holds
//   speed<TAB>URL            a download for the speed test
struct TCheckPages {
    QStringList Judges;
    QList<QPair<QString, QString>> Live;
    QList<QPair<QString, QString>> Https;
    QStringList Speed;

    // Reads a pages file; false with "line N: reason" for the first line it cannot take.
    bool Parse(QByteArrayView Text, QString &Error);
    // The built-in list (resources/checker/pages.tsv).
    static TCheckPages BuiltIn();
    // Hands every page to the manager's lists.
    void ApplyTo(TQNProxyTest &Test) const;
};
