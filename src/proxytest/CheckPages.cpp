/*
 * Reads a tab-separated page list into one list per kind and hands those lists to the proxy
 * tester. Parse serves both a given text and the built-in one. It appends as it goes and stops at
 * the first bad line, so after a failure the entries before that line remain in the object.
 */
#include "proxytest/CheckPages.h"

#include <QUrl>
#include <cstddef>

#include "proxytest/Dnsbl.h"
#include "proxytest/ProxyTest.h"

// The built-in list is raw bytes with a separate length, so no terminating zero is needed.
extern const unsigned char vtCheckerPages[];
extern const std::size_t vtCheckerPagesSize;

namespace {

bool WebAddress(const QString &Text, bool HttpsOnly) {
    const QUrl url(Text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("https") || (!HttpsOnly && scheme == QLatin1String("http")));
}

}  // namespace

TResult TCheckPages::Parse(QByteArrayView Text) {
    const QStringList lines = QString::fromUtf8(Text).split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        // Only the carriage return of a CRLF ending is removed, because trailing spaces may belong
        // to a keyword.
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (line.trimmed().isEmpty() || line.trimmed().startsWith(QLatin1Char('#'))) continue;
        const QStringList f = line.split(QLatin1Char('\t'));
        const QString kind = f[0].trimmed();
        // Line numbers start at 1 and include blank and comment lines.
        const auto fail = [&](const QString &Reason) {
            return TResult::Failed(QStringLiteral("line %1: %2").arg(i + 1).arg(Reason));
        };
        const bool keyed = kind == QLatin1String("live") || kind == QLatin1String("https");
        const bool plain = kind == QLatin1String("judge") || kind == QLatin1String("speed");
        const bool echo = kind == QLatin1String("echo");
        if (kind == QLatin1String("dnsbl")) {
            // value() gives an empty string for a missing field, where f[1] would be out of range.
            const QString zone = f.value(1).trimmed();
            if (f.size() != 2 || zone.isEmpty()) return fail(QStringLiteral("expected dnsbl<TAB>ZONE"));
            if (!TDnsblClient::ValidZone(zone.toStdString()))
                return fail(QStringLiteral("'%1' is not a zone name").arg(zone));
            Dnsbl.append(zone);
            continue;
        }
        if (!keyed && !plain && !echo)
            return fail(QStringLiteral("unknown kind '%1' (judge, echo, live, https, speed, dnsbl)").arg(kind));
        // Counts are exact apart from echo's optional field, so a stray tab at the end of a judge
        // line makes three fields and is refused. Past this check f[1], and f[2] for keyed kinds,
        // exist.
        if (echo ? (f.size() < 2 || f.size() > 3) : f.size() != (keyed ? 3 : 2))
            return fail(keyed  ? QStringLiteral("expected %1<TAB>URL<TAB>KEYWORD").arg(kind)
                        : echo ? QStringLiteral("expected echo<TAB>URL[<TAB>POST-URL]")
                               : QStringLiteral("expected %1<TAB>URL").arg(kind));
        const QString url = f[1].trimmed();
        if (!WebAddress(url, kind == QLatin1String("https")))
            return fail(
                QStringLiteral("'%1' is not an %2 address")
                    .arg(url, kind == QLatin1String("https") ? QStringLiteral("https") : QStringLiteral("http(s)")));
        // The keyword is neither trimmed nor checked for blanks: spaces in it are part of the
        // phrase.
        if (keyed && f[2].isEmpty()) return fail(QStringLiteral("empty keyword"));
        if (echo) {
            const QString post = f.value(2).trimmed();
            if (!post.isEmpty() && !WebAddress(post, false))
                return fail(QStringLiteral("'%1' is not an http(s) address").arg(post));
            // A missing and a blank POST-URL are both stored as an empty string.
            Echo.append({url, post});
        } else if (kind == QLatin1String("judge"))
            Judges.append(url);
        else if (kind == QLatin1String("speed"))
            Speed.append(url);
        else if (kind == QLatin1String("live"))
            Live.append({url, f[2]});
        else
            Https.append({url, f[2]});
    }
    return TResult::Done();
}

TCheckPages TCheckPages::BuiltIn() {
    TCheckPages pages;
    (void)pages.Parse(QByteArrayView(reinterpret_cast<const char *>(vtCheckerPages), qsizetype(vtCheckerPagesSize)));
    return pages;
}

// Pages of one kind keep their order from the text; the order between kinds is lost, as each has
// its own list.
void TCheckPages::ApplyTo(TQNProxyTest &Test) const {
    for (const QString &u : Judges) Test.AddTypeSiteUrl(u);
    for (const auto &[u, p] : Echo) Test.AddEchoSiteUrl(u, p);
    for (const QString &z : Dnsbl) Test.AddDnsblZone(z);
    for (const auto &[u, k] : Live) Test.AddHttpSiteUrl(u, k);
    for (const auto &[u, k] : Https) Test.AddHttpsSiteUrl(u, k);
    for (const QString &u : Speed) Test.AddSpeedSiteUrl(u);
}
