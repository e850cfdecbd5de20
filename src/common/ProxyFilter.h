#pragma once

#include <QString>

#include "common/MyCollection.h"
#include "common/ProxyList.h"

// What the user asked for in a proxy: country, port, type, the bot-net and POST verdicts, a
// ping ceiling and a speed floor. Entries whose verdicts or measurements are not known yet
// pass the rules that look at them.
//
// Published properties, in stored order (name: type, default):
//   Active: Boolean, true (inherited)  Country: string, "any"   Port: string, "any"
//   ProxyType: string, "any"           BotNetProxy, HttpsPost, HttpPost: TTriState, tsUnknown
//   MaxPing: extended, 0 (seconds; 0 = no ceiling)
//   MiniSpeed: extended, 0 (kilobytes per second; 0 = no floor)
class TProxyFilter : public TQNCollectionFilter {
public:
    TProxyFilter() = default;

    QString ClassName() const override { return QStringLiteral("TProxyFilter"); }

    // Wanted country codes written one after another ("US,CA"); "any" or "" for every country.
    const QString &Country() const { return FCountry; }
    void SetCountry(const QString &Value) { FCountry = Value; }
    // Wanted port in decimal; "any" for every port.
    const QString &Port() const { return FPort; }
    void SetPort(const QString &Value) { FPort = Value; }
    // Wanted types as words ("anonymous or elite"); "any" or "" for every type.
    const QString &ProxyType() const { return FProxyType; }
    void SetProxyType(const QString &Value) { FProxyType = Value; }
    TTriState BotNetProxy() const { return FBotNetProxy; }
    void SetBotNetProxy(TTriState Value) { FBotNetProxy = Value; }
    TTriState HttpsPost() const { return FHttpsPost; }
    void SetHttpsPost(TTriState Value) { FHttpsPost = Value; }
    TTriState HttpPost() const { return FHttpPost; }
    void SetHttpPost(TTriState Value) { FHttpPost = Value; }
    double MaxPing() const { return FMaxPing; }
    void SetMaxPing(double Value) { FMaxPing = Value; }
    double MiniSpeed() const { return FMiniSpeed; }
    void SetMiniSpeed(double Value) { FMiniSpeed = Value; }

    // False for anything but a TProxtData; does not look at Active.
    bool FilterOK(const TMyCollectionItem *Item) const override;

    // Copies Active from any collection filter, the rest from a TProxyFilter.
    void Assign(const TPersistent &Source) override;

private:
    QString FCountry = QStringLiteral("any");
    QString FPort = QStringLiteral("any");
    QString FProxyType = QStringLiteral("any");
    TTriState FBotNetProxy = tsUnknown;
    TTriState FHttpsPost = tsUnknown;
    TTriState FHttpPost = tsUnknown;
    double FMaxPing = 0;
    double FMiniSpeed = 0;
};
