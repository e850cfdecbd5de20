#include "common/ProxyList.h"

#include "common/EntryTexts.h"
#include "common/MyExceptions.h"

#include <cmath>
#include <limits>
#include <string_view>

// ---- TProxtData ---------------------------------------------------------------------------

void TProxtData::SetTested(bool Value)
{
    Set(FTested, Value);
    if (Value) return;
    SetAlive(tsUnknown);
    SetTranparent(tsUnknown);
    SetAnonymous(tsUnknown);
    SetElite(tsUnknown);
    SetBotnet(tsUnknown);
    SetHttpGet(tsUnknown);
    SetHttpPost(tsUnknown);
    SetHttpsGet(tsUnknown);
    SetHttpsPost(tsUnknown);
    SetSpeed(-1);
    SetPing(-1);
}

void TProxtData::Assign(const TPersistent &Source)
{
    const auto *source = dynamic_cast<const TProxtData *>(&Source);
    if (!source) AssignError(Source);
    if (source == this) return;
    SetCountry(source->Country());
    SetCountryCode(source->CountryCode());
    SetRank(source->Rank());
    SetIP(source->IP());
    SetPort(source->Port());
    SetAlive(source->Alive());
    SetTranparent(source->Tranparent());
    SetAnonymous(source->Anonymous());
    SetElite(source->Elite());
    SetBotnet(source->Botnet());
    SetHttpGet(source->HttpGet());
    SetHttpPost(source->HttpPost());
    SetHttpsGet(source->HttpsGet());
    SetHttpsPost(source->HttpsPost());
    SetSpeed(source->Speed());
    SetPing(source->Ping());
    SetTested(source->Tested());
}

bool TProxtData::DataCompleat() const
{
    return Alive() != tsUnknown && Tranparent() != tsUnknown && Anonymous() != tsUnknown && Elite() != tsUnknown &&
           Botnet() != tsUnknown && HttpGet() != tsUnknown && HttpPost() != tsUnknown && HttpsGet() != tsUnknown;
}

QString TProxtData::AsString() const
{
    if (FIP.isEmpty()) return QString();
    return FIP + QLatin1Char(':') + QString::number(FPort);
}

QString TProxtData::TypeText(const QString &Transparent, const QString &Anonymous_, const QString &Elite_) const
{
    QString result;
    if (Tranparent() == tsTrue) result = Transparent;
    if (Anonymous() == tsTrue) result = Anonymous_;
    if (Elite() == tsTrue) result = Elite_;
    if (result.isEmpty()) result = QStringLiteral("-");
    return result;
}

QString TProxtData::TypeAsString() const
{
    return TypeText(EntryText("sTransparent"), EntryText("sAnonymous"), EntryText("sElite"));
}

QString TProxtData::TypeAsStringEng() const
{
    return TypeText(QStringLiteral("transparent"), QStringLiteral("anonymous"), QStringLiteral("elite"));
}

QString TProxtData::SpeedAsString() const
{
    const double speed = Speed();
    if (speed <= -1) return QStringLiteral("-");
    // Two decimals with "," between thousands; the decimal separator is always ".".
    const QString fixed = QString::number(speed / 1024.0, 'f', 2);
    const qsizetype start = fixed.startsWith(QLatin1Char('-')) ? 1 : 0;
    qsizetype point = fixed.indexOf(QLatin1Char('.'));
    if (point < 0) point = fixed.size();
    QString result = fixed.left(start);
    for (qsizetype i = start; i < point; ++i) {
        if (i > start && (point - i) % 3 == 0) result += QLatin1Char(',');
        result += fixed[i];
    }
    result += QStringView(fixed).mid(point);
    return result;
}

QString TProxtData::PingAsString() const
{
    const double ping = Ping();
    if (ping <= -1) return QStringLiteral("-");
    return QString::number(ping, 'g', 15);
}

void TProxtData::MakeRank(double /*MaxSpeedPoints*/, double MaxPingPoints, double SpeedPerPoint,
                          double PingPerPoint, double MinSpeed, double MinPing)
{
    double speedPoints = 0;
    if (Speed() > 0 && SpeedPerPoint != 0) speedPoints = (Speed() - MinSpeed) / SpeedPerPoint;
    double pingPoints = 0;
    if (Ping() > 0 && PingPerPoint != 0) pingPoints = MaxPingPoints - (Ping() - MinPing) / PingPerPoint;
    const double postPoints = HttpPost() == tsTrue ? 10 : 0;
    const double httpsPoints = HttpsPost() == tsTrue ? 10 : 0;
    const double sum = speedPoints + pingPoints + postPoints + httpsPoints;
    // Truncation of a value outside the 64-bit range (or NaN) is undefined; such a sum can
    // only come from degenerate statistics, and ranks it as nothing.
    std::int64_t points = 0;
    if (std::isfinite(sum) && std::fabs(sum) < 9.0e18) points = static_cast<std::int64_t>(std::trunc(sum));
    SetRank(static_cast<double>(points / 5 * 5) / 20.0);
}

// ---- TProxyCollection ---------------------------------------------------------------------

TProxyCollection::TProxyCollection() = default;

TProxyCollection::~TProxyCollection()
{
    Clear();
}

std::unique_ptr<TMyCollectionItem> TProxyCollection::CreateItem() const { return std::make_unique<TProxtData>(); }

TProxtData *TProxyCollection::Add(const QString &Country, const QString &Code, double Rank, const QString &IP,
                                  std::int32_t Port)
{
    TProxtData *entry = Add();
    entry->SetCountry(Country);
    entry->SetCountryCode(Code);
    entry->SetRank(Rank);
    entry->SetIP(IP);
    entry->SetPort(Port);
    return entry;
}

void TProxyCollection::Sort(TSortType SortType)
{
    FSortType = SortType;
    Sort();
}

int TProxyCollection::CompareItems(const TMyCollectionItem *Item1, const TMyCollectionItem *Item2) const
{
    const auto *a = static_cast<const TProxtData *>(Item1);
    const auto *b = static_cast<const TProxtData *>(Item2);
    switch (FSortType) {
    case stCountry: {
        // Code units in order, so "Z..." sorts before "a...".
        const std::u16string_view x(reinterpret_cast<const char16_t *>(a->Country().utf16()), a->Country().size());
        const std::u16string_view y(reinterpret_cast<const char16_t *>(b->Country().utf16()), b->Country().size());
        const int c = x.compare(y);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case stPort:
        return a->Port() < b->Port() ? -1 : (a->Port() > b->Port() ? 1 : 0);
    case stRating:
        return a->Rank() > b->Rank() ? -1 : (a->Rank() < b->Rank() ? 1 : 0);
    }
    return 0;
}

void TProxyCollection::Assign(const TPersistent &Source)
{
    TMyCollection::Assign(Source);
}
