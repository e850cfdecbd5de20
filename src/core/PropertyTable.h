#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/Extended80.h"

// ---- Property tables ---------------------------------------------------------------------
// A class describes its published properties once, in stored order, with the stored name as a
// literal. Accessors are plain function pointers over `void *` so that a table can describe a
// class of another library without that class knowing the store.

enum class TPropKind : std::uint8_t {
    pkInteger,  // 32-bit signed
    pkBoolean,
    pkEnum,        // stored by value name
    pkString,      // stored only when not empty
    pkFloat,       // stored only when not zero, always as extended
    pkObject,      // nested persistent object: its records under "Name."
    pkCollection,  // nested object records, then the items under the plain name
    pkStringList,  // "Name.Strings" when not empty
};

struct TClassInfo;

struct TPropInfo {
    std::string_view Name;
    TPropKind Kind = TPropKind::pkInteger;
    bool SkipWhenZero = false;  // an integer with a declared default of 0 ("Tag")

    std::int32_t (*GetInt)(const void *) = nullptr;
    void (*SetInt)(void *, std::int32_t) = nullptr;
    bool (*GetBool)(const void *) = nullptr;
    void (*SetBool)(void *, bool) = nullptr;
    const std::vector<std::string_view> *EnumNames = nullptr;  // for pkEnum: the ordinals' names
    // pkEnum: the ordinal whose name has a given length, when only one has it (else -1); lets
    // a read check one name instead of trying each.
    std::array<std::int8_t, 256> EnumByLength{};
    QString (*GetString)(const void *) = nullptr;
    void (*SetString)(void *, const QString &) = nullptr;
    TExtended80 (*GetFloat)(const void *) = nullptr;
    void (*SetFloat)(void *, const TExtended80 &) = nullptr;

    // Objects, collections, string lists: the owned object inside its holder.
    void *(*Object)(void *) = nullptr;
    const TClassInfo *ObjectClass = nullptr;  // pkObject, pkCollection: the object's own properties

    // pkCollection
    const TClassInfo *ItemClass = nullptr;
    int (*Count)(const void *collection) = nullptr;
    const void *(*Item)(const void *collection, int index) = nullptr;
    void (*Clear)(void *collection) = nullptr;
    void *(*Add)(void *collection) = nullptr;

    // pkStringList
    QStringList (*GetStrings)(const void *list) = nullptr;
    void (*SetStrings)(void *list, const QStringList &) = nullptr;
};

struct TClassInfo {
    std::string_view ClassName;
    std::vector<TPropInfo> Properties;  // ancestors' first, then the class's own

    const TPropInfo *Find(std::string_view name) const;
};

// ---- Walking the published properties -----------------------------------------------------
// The one walk over an object's published properties, in stored order, that both the store
// writer and the settings dump follow. Integers with a declared default of 0 ("Tag") are
// passed over when 0; every other property is visited and the visitor decides what it shows.

class TPropertyVisitor {
public:
    virtual ~TPropertyVisitor() = default;
    virtual void Integer(const TPropInfo &prop, std::int32_t value) = 0;
    virtual void Boolean(const TPropInfo &prop, bool value) = 0;
    // `name` is empty for an ordinal the enumeration has no name for.
    virtual void Enum(const TPropInfo &prop, std::int32_t ordinal, std::string_view name) = 0;
    virtual void String(const TPropInfo &prop, const QString &value) = 0;
    virtual void Float(const TPropInfo &prop, const TExtended80 &value) = 0;
    // A nested object's records (pkObject), and a collection's own records (pkCollection),
    // between these two.
    virtual void BeginObject(const TPropInfo &prop) = 0;
    virtual void EndObject(const TPropInfo &prop) = 0;
    // A collection's items, after its own records: BeginItem, the item's records, EndItem.
    virtual void BeginCollection(const TPropInfo &prop, int count) = 0;
    virtual void BeginItem(int index) = 0;
    virtual void EndItem() = 0;
    virtual void EndCollection(const TPropInfo &prop) = 0;
    virtual void Strings(const TPropInfo &prop, const QStringList &strings) = 0;
};

void WalkProperties(const TClassInfo &info, const void *object, TPropertyVisitor &visitor);

// ---- Names -------------------------------------------------------------------------------

namespace propnames {

template <class T>
inline T LoadWord(const char *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Byte for byte. Names are short: a few word compares (overlapping at the end) beat a library
// call and a byte loop alike.
inline bool Same(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const char *x = a.data(), *y = b.data();
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8)
            if (LoadWord<std::uint64_t>(x + i) != LoadWord<std::uint64_t>(y + i)) return false;
        return LoadWord<std::uint64_t>(x + n - 8) == LoadWord<std::uint64_t>(y + n - 8);
    }
    if (n >= 4)
        return LoadWord<std::uint32_t>(x) == LoadWord<std::uint32_t>(y) &&
               LoadWord<std::uint32_t>(x + n - 4) == LoadWord<std::uint32_t>(y + n - 4);
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] != y[i]) return false;
    return true;
}

// ASCII letters without regard to case, as the stream's names are matched.
bool EqualNoCase(std::string_view a, std::string_view b);

}  // namespace propnames

// ---- Table helpers -----------------------------------------------------------------------
// props::Integer<TClass, &TClass::Getter, &TClass::Setter>("Name") and so on: one line per
// property, the stored name written once.

namespace props {

template <class C, auto Get, auto Set>
TPropInfo Integer(std::string_view name, bool skipWhenZero = false) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TPropKind::pkInteger;
    p.SkipWhenZero = skipWhenZero;
    p.GetInt = [](const void *o) -> std::int32_t {
        return static_cast<std::int32_t>(std::invoke(Get, static_cast<const C *>(o)));
    };
    p.SetInt = [](void *o, std::int32_t v) { std::invoke(Set, static_cast<C *>(o), v); };
    return p;
}

template <class C, auto Get, auto Set>
TPropInfo Boolean(std::string_view name) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TPropKind::pkBoolean;
    p.GetBool = [](const void *o) -> bool { return std::invoke(Get, static_cast<const C *>(o)); };
    p.SetBool = [](void *o, bool v) { std::invoke(Set, static_cast<C *>(o), v); };
    return p;
}

// `names` lists the enumeration's value names by ordinal and must outlive the table.
template <class C, auto Get, auto Set>
TPropInfo Enum(std::string_view name, const std::vector<std::string_view> &names) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TPropKind::pkEnum;
    p.EnumNames = &names;
    p.EnumByLength.fill(-1);
    for (std::size_t i = 0; i < names.size() && i < 127; ++i) {
        const std::size_t n = names[i].size();
        if (n < 256) p.EnumByLength[n] = p.EnumByLength[n] == -1 ? static_cast<std::int8_t>(i) : std::int8_t(-2);
    }
    p.GetInt = [](const void *o) -> std::int32_t {
        return static_cast<std::int32_t>(std::invoke(Get, static_cast<const C *>(o)));
    };
    p.SetInt = [](void *o, std::int32_t v) {
        using TArg = std::remove_cvref_t<decltype(std::invoke(Get, static_cast<const C *>(o)))>;
        std::invoke(Set, static_cast<C *>(o), static_cast<TArg>(v));
    };
    return p;
}

template <class C, auto Get, auto Set>
TPropInfo String(std::string_view name) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TPropKind::pkString;
    p.GetString = [](const void *o) -> QString { return std::invoke(Get, static_cast<const C *>(o)); };
    p.SetString = [](void *o, const QString &v) { std::invoke(Set, static_cast<C *>(o), v); };
    return p;
}

// Floating-point properties of any width; all are stored as extended.
template <class C, auto Get, auto Set>
TPropInfo Float(std::string_view name) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TPropKind::pkFloat;
    p.GetFloat = [](const void *o) -> TExtended80 {
        return TExtended80::FromLongDouble(static_cast<long double>(std::invoke(Get, static_cast<const C *>(o))));
    };
    p.SetFloat = [](void *o, const TExtended80 &v) {
        using TArg = std::remove_cvref_t<decltype(std::invoke(Get, static_cast<const C *>(o)))>;
        std::invoke(Set, static_cast<C *>(o), static_cast<TArg>(v.ToLongDouble()));
    };
    return p;
}

// A nested object owned by C, reached through `Obj` (a member function returning a reference
// or a pointer, or a data member).
template <class C, auto Obj>
void *ObjectOf(void *o) {
    decltype(auto) r = std::invoke(Obj, static_cast<C *>(o));
    if constexpr (std::is_pointer_v<std::remove_cvref_t<decltype(r)>>)
        return const_cast<void *>(static_cast<const void *>(r));
    else
        return const_cast<void *>(static_cast<const void *>(&r));
}

template <class C, auto Obj>
TPropInfo Object(std::string_view name, const TClassInfo &objectClass) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TPropKind::pkObject;
    p.Object = &ObjectOf<C, Obj>;
    p.ObjectClass = &objectClass;
    return p;
}

// A collection: its own properties in `collectionClass`, its items described by `itemClass`;
// L provides static Count/Item/Clear/Add over the collection type.
template <class C, auto Obj, class L>
TPropInfo Collection(std::string_view name, const TClassInfo &collectionClass, const TClassInfo &itemClass) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TPropKind::pkCollection;
    p.Object = &ObjectOf<C, Obj>;
    p.ObjectClass = &collectionClass;
    p.ItemClass = &itemClass;
    p.Count = &L::Count;
    p.Item = &L::Item;
    p.Clear = &L::Clear;
    p.Add = &L::Add;
    return p;
}

// A string list held as QStringList (or anything with the same shape) in C.
template <class C, auto Obj>
TPropInfo StringList(std::string_view name) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TPropKind::pkStringList;
    p.Object = &ObjectOf<C, Obj>;
    p.GetStrings = [](const void *l) -> QStringList { return *static_cast<const QStringList *>(l); };
    p.SetStrings = [](void *l, const QStringList &v) { *static_cast<QStringList *>(l) = v; };
    return p;
}

}  // namespace props
