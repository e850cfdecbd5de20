#pragma once

#include <QString>
#include <QStringList>

namespace platform {
class TRegistryStore;
}

// The relay's per-site rules and the failover watch's switch. They are kept in the program's
// registry key beside the settings file, whose layout stays as it is.
struct TSiteRules {
    // "Never through a proxy": host patterns that always go the way they would with no proxy.
    QStringList NeverThroughProxy;
    // "Only these through a proxy": when not empty, only these go through the active proxy
    // (empty: every name with a dot).
    QStringList OnlyThroughProxy;
    // "Switch when the proxy stops answering".
    bool SwitchWhenDead = true;

    bool operator==(const TSiteRules &) const = default;

    // What the store holds; a first run (nothing stored) gets the starter never-list made of
    // `userBypass` (the desktop's own bypass list). A value that cannot be read keeps its
    // default, and the reason goes to error.
    static TSiteRules Load(platform::TRegistryStore &store, const QStringList &userBypass, QString *error = nullptr);
    // Throws platform::ERegistryError when the store cannot be written.
    void Save(platform::TRegistryStore &store) const;

    // The starter never-list: the user's bypass entries the patterns can express (names as
    // they are, "*.x" and ".x" suffixes, IPv4 networks of whole bytes as "10.*"; loopback
    // needs none), local names (.localhost) and *.local.
    static QStringList Starter(const QStringList &userBypass);
    // A list's text as the preferences edit it: one pattern a line.
    static QString Text(const QStringList &patterns) { return patterns.join(QLatin1Char('\n')); }
    // The patterns of a text (lines, commas, semicolons or blanks between them).
    static QStringList Parse(const QString &text);
};
