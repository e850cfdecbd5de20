#include "core/SiteRules.h"

#include <QRegularExpression>

#include "platform/RegistryStore.h"
#include "relay/HostPatterns.h"

namespace {

const char *const Key = "\\Software\\VTL\\";
const char *const ValueNever = "NeverThroughProxy";
const char *const ValueOnly = "OnlyThroughProxy";
const char *const ValueSwitch = "SwitchWhenProxyStopsAnswering";

// "10.0.0.0/8" -> "10.*", "192.168.0.0/16" -> "192.168.*"; other networks have no pattern.
QString NetworkPattern(const QString &cidr) {
    static const QRegularExpression re(QStringLiteral("^(\\d+)\\.(\\d+)\\.(\\d+)\\.(\\d+)/(8|16|24|32)$"));
    const auto m = re.match(cidr);
    if (!m.hasMatch()) return {};
    const int bytes = m.captured(5).toInt() / 8;
    QStringList parts;
    for (int i = 1; i <= bytes; ++i) {
        bool ok = false;
        const int v = m.captured(i).toInt(&ok);
        if (!ok || v > 255) return {};
        parts << QString::number(v);
    }
    for (int i = bytes + 1; i <= 4; ++i)
        if (m.captured(i).toInt() != 0) return {};  // host bits set: not a network we can say
    return bytes == 4 ? parts.join(QLatin1Char('.')) : parts.join(QLatin1Char('.')) + QStringLiteral(".*");
}

}  // namespace

QStringList TSiteRules::Parse(const QString &text) {
    QStringList out;
    for (const auto &p : relay::THostPatterns::Split(text.toStdString())) out << QString::fromStdString(p);
    return out;
}

QStringList TSiteRules::Starter(const QStringList &userBypass) {
    QStringList out;
    const auto add = [&out](const QString &p) {
        if (!p.isEmpty() && !out.contains(p, Qt::CaseInsensitive)) out << p;
    };
    for (QString entry : userBypass) {
        entry = entry.trimmed();
        if (entry.isEmpty() || entry == QLatin1String("<local>")) continue;
        // Loopback needs no rule: it never leaves the machine, and browsers never send it to
        // the relay.
        if (entry.startsWith(QLatin1String("127.")) || entry == QLatin1String("::1") || entry == QLatin1String("[::1]"))
            continue;
        if (entry.contains(QLatin1Char('/'))) {
            add(NetworkPattern(entry));
        } else if (entry == QLatin1String("localhost")) {
            add(QStringLiteral(".localhost"));
        } else if (entry.contains(QLatin1Char(':')) && !entry.startsWith(QLatin1Char('['))) {
            continue;  // an IPv6 address: loopback never goes through the relay's gateway anyway
        } else if (!entry.contains(QLatin1Char('.')) && !entry.contains(QLatin1Char('*'))) {
            continue;  // a name without a dot never goes through the gateway
        } else {
            add(entry);
        }
    }
    add(QStringLiteral(".localhost"));
    add(QStringLiteral("*.local"));
    return out;
}

TSiteRules TSiteRules::Load(platform::TRegistryStore &store, const QStringList &userBypass, QString *error) {
    TSiteRules rules;
    std::unique_ptr<platform::TRegistryKey> key;
    try {
        key = store.OpenKey(Key, false);
    } catch (const std::exception &e) {
        if (error) *error = QString::fromStdString(e.what());
    }
    const auto text = [&](const char *name, QStringList &into, bool &stored) {
        stored = false;
        if (!key || key->ValueType(name) != platform::TRegValueType::rtText) return;
        try {
            into = Parse(QString::fromStdString(key->ReadString(name)));
            stored = true;
        } catch (const std::exception &e) {
            if (error) *error = QString::fromStdString(e.what());
        }
    };
    bool neverStored = false, onlyStored = false;
    text(ValueNever, rules.NeverThroughProxy, neverStored);
    text(ValueOnly, rules.OnlyThroughProxy, onlyStored);
    if (!neverStored) rules.NeverThroughProxy = Starter(userBypass);
    if (key && key->ValueType(ValueSwitch) == platform::TRegValueType::rtNumber) {
        try {
            rules.SwitchWhenDead = key->ReadBool(ValueSwitch);
        } catch (const std::exception &e) {
            if (error) *error = QString::fromStdString(e.what());
        }
    }
    return rules;
}

void TSiteRules::Save(platform::TRegistryStore &store) const {
    auto key = store.OpenKey(Key, true);
    key->WriteString(ValueNever, Text(NeverThroughProxy).toStdString());
    key->WriteString(ValueOnly, Text(OnlyThroughProxy).toStdString());
    key->WriteBool(ValueSwitch, SwitchWhenDead);
}
