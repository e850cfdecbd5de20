#pragma once

// The usage history (the settings' BanedProxy lines): one line per IP address, "IP=TIME", where
// TIME is the local date and time the address was last made active, as days since
// 1899-12-30 00:00 with the time of day as the fraction ("46006.5123456789"). Lines are found
// by the name before the first "=", without regard to letter case.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

// Local date and time <-> days since 1899-12-30 00:00.
double DateTimeToDays(const QDateTime &local);
QDateTime DaysToDateTime(double days);
// A day count as stored: general format, at most 15 significant digits, "." as separator.
QString DaysToText(double days);
// The stored text read back; nothing when it is not a number.
std::optional<double> TextToDays(const QString &text);

// Index of the line named `ip`, -1 when there is none.
int FindHistoryLine(const QStringList &lines, const QString &ip);
// The time of `ip`'s line: nothing when there is no line; a line whose time is not a number
// gives NaN.
std::optional<double> HistoryTime(const QStringList &lines, const QString &ip);
// Appends "ip=now" unless `ip` already has a line (whose time is then kept). True when added.
bool AddHistoryLine(QStringList &lines, const QString &ip, const QDateTime &now);
// Whether `ip` is held back at `now`: its line's time plus `hours` is still ahead. An expired
// line, or one whose time is not a number, is removed and the answer is false.
bool HeldBackByHistory(QStringList &lines, const QString &ip, int hours, const QDateTime &now);
