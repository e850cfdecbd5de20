/*
 * Builds the property tables through which proxy entries, their list and the filter are read and
 * written by name. Each table is a function-local static, made on the first call and then returned
 * by reference, so the addresses kept in other tables stay valid until the program ends.
 * ProxyCollection in the header joins the list's table and the entry's table into one collection
 * property. Changing a name literal or the order of lines changes what is stored.
 */
#include "core/ProxyListStore.h"

namespace store {

// The position is the ordinal, so the order must follow the enumeration's values: 1 is written as
// tsTrue. The tables keep a pointer to this vector, and props::Enum reads it while building them,
// so it must exist before the first table is requested. The names' lengths 9, 6 and 7 differ,
// which lets EnumByLength settle each with one comparison.
const std::vector<std::string_view> kTriStateNames = {"tsUnknown", "tsTrue", "tsFalse"};
// The same rule of position applies: 0 is stCountry, 1 is stPort and 2 is stRating.
const std::vector<std::string_view> kSortTypeNames = {"stCountry", "stPort", "stRating"};

const TClassInfo &ProxtDataClass() {
    using E = TProxtData;
    // The text forms (AsString ... PingAsString) are read-only and never stored.
    static const TClassInfo info{"TProxtData",
                                 {
                                     props::String<E, &E::Country, &E::SetCountry>("Country"),
                                     props::String<E, &E::CountryCode, &E::SetCountryCode>("CountryCode"),
                                     props::Float<E, &E::Rank, &E::SetRank>("Rank"),
                                     props::String<E, &E::IP, &E::SetIP>("IP"),
                                     props::Integer<E, &E::Port, &E::SetPort>("Port"),
                                     props::Enum<E, &E::Alive, &E::SetAlive>("Alive", kTriStateNames),
                                     props::Enum<E, &E::Tranparent, &E::SetTranparent>("Tranparent", kTriStateNames),
                                     props::Enum<E, &E::Anonymous, &E::SetAnonymous>("Anonymous", kTriStateNames),
                                     props::Enum<E, &E::Elite, &E::SetElite>("Elite", kTriStateNames),
                                     props::Enum<E, &E::Botnet, &E::SetBotnet>("Botnet", kTriStateNames),
                                     props::Enum<E, &E::HttpGet, &E::SetHttpGet>("HttpGet", kTriStateNames),
                                     props::Enum<E, &E::HttpPost, &E::SetHttpPost>("HttpPost", kTriStateNames),
                                     props::Enum<E, &E::HttpsGet, &E::SetHttpsGet>("HttpsGet", kTriStateNames),
                                     props::Enum<E, &E::HttpsPost, &E::SetHttpsPost>("HttpsPost", kTriStateNames),
                                     props::Float<E, &E::Speed, &E::SetSpeed>("Speed"),
                                     props::Float<E, &E::Ping, &E::SetPing>("Ping"),
                                     props::Boolean<E, &E::Tested, &E::SetTested>("Tested"),
                                 }};
    return info;
}

const TClassInfo &ProxyCollectionClass() {
    using L = TProxyCollection;
    // The items have no entry here. They are reached through TProxyCollectionAccess and described
    // by ProxtDataClass, and a walk visits NoDuplicates before the first of them.
    static const TClassInfo info{"TProxyCollection",
                                 {props::Boolean<L, &L::NoDuplicates, &L::SetNoDuplicates>("NoDuplicates")}};
    return info;
}

const TClassInfo &ProxyFilterClass() {
    using F = TProxyFilter;
    // Port is a string here but an integer in the entry's table, and HttpsPost comes before
    // HttpPost, the reverse of the entry's order. The two tables are independent, so neither
    // should be aligned with the other.
    static const TClassInfo info{"TProxyFilter",
                                 {
                                     props::Boolean<F, &F::Active, &F::SetActive>("Active"),
                                     props::String<F, &F::Country, &F::SetCountry>("Country"),
                                     props::String<F, &F::Port, &F::SetPort>("Port"),
                                     props::String<F, &F::ProxyType, &F::SetProxyType>("ProxyType"),
                                     props::Enum<F, &F::BotNetProxy, &F::SetBotNetProxy>("BotNetProxy", kTriStateNames),
                                     props::Enum<F, &F::HttpsPost, &F::SetHttpsPost>("HttpsPost", kTriStateNames),
                                     props::Enum<F, &F::HttpPost, &F::SetHttpPost>("HttpPost", kTriStateNames),
                                     props::Float<F, &F::MaxPing, &F::SetMaxPing>("MaxPing"),
                                     props::Float<F, &F::MiniSpeed, &F::SetMiniSpeed>("MiniSpeed"),
                                 }};
    return info;
}

}  // namespace store
