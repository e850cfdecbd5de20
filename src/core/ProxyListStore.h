#pragma once

#include "common/ProxyFilter.h"
#include "common/ProxyList.h"
#include "core/ExtendedClasses.h"

// How the proxy records are stored: the published properties of the entry, the list and the
// filter, in stored order.
namespace store {

extern const std::vector<std::string_view> kTriStateNames;  // tsUnknown, tsTrue, tsFalse
extern const std::vector<std::string_view> kSortTypeNames;  // stCountry, stPort, stRating

const TClassInfo &ProxtDataClass();
const TClassInfo &ProxyCollectionClass();  // its own properties (NoDuplicates)
const TClassInfo &ProxyFilterClass();

struct TProxyCollectionAccess {
    static int Count(const void *c) { return static_cast<const TProxyCollection *>(c)->Count(); }
    static const void *Item(const void *c, int i) { return static_cast<const TProxyCollection *>(c)->Items(i); }
    static void Clear(void *c) { static_cast<TProxyCollection *>(c)->Clear(); }
    static void *Add(void *c) { return static_cast<TProxyCollection *>(c)->Add(); }
};

// A proxy list property of C, reached through Obj.
template <class C, auto Obj>
TPropInfo ProxyCollection(std::string_view name) {
    return props::Collection<C, Obj, TProxyCollectionAccess>(name, ProxyCollectionClass(), ProxtDataClass());
}

}  // namespace store
