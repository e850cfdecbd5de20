/*
 * Converts between local date-times and fractional day counts, and keeps a list of "IP=TIME" lines
 * in that form. The callers own the list; the lookups share FindHistoryLine, so the first matching
 * line counts. HeldBackByHistory is more than a query, since it deletes a line that no longer
 * holds the address back.
 */
#include "core/UsageHistory.h"

#include <QTimeZone>
#include <cmath>

namespace {

constexpr qint64 kMsPerDay = 24LL * 60 * 60 * 1000;

qint64 EpochJulianDay() {
    return QDate(1899, 12, 30).toJulianDay();
}

}  // namespace

double DateTimeToDays(const QDateTime &local) {
    const QDateTime t = local.toLocalTime();
    return double(t.date().toJulianDay() - EpochJulianDay()) + double(t.time().msecsSinceStartOfDay()) / kMsPerDay;
}

QDateTime DaysToDateTime(double days) {
    if (!std::isfinite(days)) return QDateTime();
    // Rounding down, not toward zero, keeps the time of day positive before the epoch: -0.25
    // becomes day -1 plus 0.75, which is 1899-12-29 18:00.
    const double whole = std::floor(days);
    qint64 ms = std::llround((days - whole) * kMsPerDay);
    qint64 day = qint64(whole);
    if (ms >= kMsPerDay) {  // rounding reached the next midnight
        ms -= kMsPerDay;
        ++day;
    }
    return QDateTime(QDate::fromJulianDay(EpochJulianDay() + day), QTime::fromMSecsSinceStartOfDay(int(ms)));
}

QString DaysToText(double days) {
    return QString::number(days, 'g', 15);
}

std::optional<double> TextToDays(const QString &text) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);  // C locale: "." only
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

int FindHistoryLine(const QStringList &lines, const QString &ip) {
    for (int i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // A line without "=" counts as a name in full, so it can be found although it has no time.
        const QStringView name = eq < 0 ? QStringView(line) : QStringView(line).left(eq);
        if (name.compare(ip, Qt::CaseInsensitive) == 0) return i;
    }
    return -1;
}

std::optional<double> HistoryTime(const QStringList &lines, const QString &ip) {
    const int i = FindHistoryLine(lines, ip);
    if (i < 0) return std::nullopt;
    const QString &line = lines.at(i);
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    // NaN tells a line with an unreadable time from a missing line, and HeldBackByHistory relies
    // on that to remove it.
    return TextToDays(eq < 0 ? QString() : line.mid(eq + 1)).value_or(std::nan(""));
}

bool AddHistoryLine(QStringList &lines, const QString &ip, const QDateTime &now) {
    if (FindHistoryLine(lines, ip) >= 0) return false;
    lines << ip + QLatin1Char('=') + DaysToText(DateTimeToDays(now));
    return true;
}

bool HeldBackByHistory(QStringList &lines, const QString &ip, int hours, const QDateTime &now) {
    const std::optional<double> time = HistoryTime(lines, ip);
    if (!time) return false;
    // With a time of 100.0 and 6 hours the expiry is 100.25. The address is held at 100.2 and
    // released at exactly 100.25.
    const double expiry = *time + hours / 24.0;
    if (std::isfinite(expiry) && DateTimeToDays(now) < expiry) return true;
    lines.removeAt(FindHistoryLine(lines, ip));
    return false;
}
