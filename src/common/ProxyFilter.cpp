#include "common/ProxyFilter.h"

namespace {

// Only A to Z change case: the codes and type words are ASCII, and the comparison must not
// depend on the user's locale.
QString AsciiLower(const QString &Text) {
    QString result = Text;
    for (QChar &c : result)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + ('a' - 'A'));
    return result;
}

bool IsAny(const QString &Text) {
    return AsciiLower(Text) == QLatin1String("any");
}

// True when the filter text is empty, or holds the value (never an empty one) as a substring.
bool Contains(const QString &FilterText, const QString &Value) {
    if (FilterText.isEmpty()) return true;
    if (Value.isEmpty()) return false;
    return AsciiLower(FilterText).contains(AsciiLower(Value));
}

// An entry of no known country has no code; the filter's code for it is "NN".
QString CodeForFilter(const QString &Code) {
    return Code.isEmpty() ? QStringLiteral("NN") : Code;
}

bool VerdictOK(TTriState Wanted, TTriState Actual) {
    return Wanted == tsUnknown || Actual == tsUnknown || Wanted == Actual;
}

}  // namespace

bool TProxyFilter::FilterOK(const TMyCollectionItem *Item) const {
    const auto *entry = dynamic_cast<const TProxtData *>(Item);
    if (!entry) return false;
    if (!IsAny(FCountry) && !Contains(FCountry, CodeForFilter(entry->CountryCode()))) return false;
    if (!IsAny(FPort) && QString::number(entry->Port()) != FPort) return false;
    if (!IsAny(FProxyType)) {
        const QString type = entry->TypeAsStringEng();
        if (type != QLatin1String("-") && !Contains(FProxyType, type)) return false;
    }
    if (!VerdictOK(FBotNetProxy, entry->Botnet())) return false;
    if (!VerdictOK(FHttpsPost, entry->HttpsPost())) return false;
    if (!VerdictOK(FHttpPost, entry->HttpPost())) return false;
    const double ping = entry->Ping();
    if (FMaxPing != 0 && !(ping < 0) && !(ping < FMaxPing)) return false;
    const double speed = entry->Speed();
    if (FMiniSpeed != 0 && !(speed < 0) && !(speed / 1024 > FMiniSpeed)) return false;
    return true;
}

void TProxyFilter::Assign(const TPersistent &Source) {
    TQNCollectionFilter::Assign(Source);
    const auto *source = dynamic_cast<const TProxyFilter *>(&Source);
    if (!source || source == this) return;
    FCountry = source->FCountry;
    FPort = source->FPort;
    FProxyType = source->FProxyType;
    FBotNetProxy = source->FBotNetProxy;
    FHttpsPost = source->FHttpsPost;
    FHttpPost = source->FHttpPost;
    FMaxPing = source->FMaxPing;
    FMiniSpeed = source->FMiniSpeed;
}
