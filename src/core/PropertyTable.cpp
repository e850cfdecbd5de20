/*
 * Reads objects through property tables and matches the names those tables use. WalkProperties
 * takes each entry's value through its function pointers, passes it to the visitor and recurses
 * into nested objects and collection items with their own tables, so the visitor gets one stream
 * of calls with begin and end pairs around the nested parts. Find goes the other way, from a name
 * to its entry, and rests on EqualNoCase.
 */
#include "core/PropertyTable.h"

bool propnames::EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (Same(a, b)) return true;  // names mostly match exactly
    for (std::size_t i = 0; i < a.size(); ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        // Setting bit 0x20 folds upper case onto lower case, and the range test limits that to
        // letters: 'A' (0x41) and 'a' (0x61) both give 0x61 and match, while '@' (0x40) and '`'
        // (0x60) both give 0x60, below 'a', and differ.
        if (x != y && ((x | 0x20) != (y | 0x20) || (x | 0x20) < 'a' || (x | 0x20) > 'z')) return false;
    }
    return true;
}

const TPropInfo *TClassInfo::Find(std::string_view name) const {
    // The first match wins. The result points into Properties, so it lasts only while that vector
    // is unchanged.
    for (const TPropInfo &p : Properties)
        if (propnames::EqualNoCase(p.Name, name)) return &p;
    return nullptr;
}

void WalkProperties(const TClassInfo &info, const void *object, TPropertyVisitor &visitor) {
    for (const TPropInfo &p : info.Properties) {
        switch (p.Kind) {
            case TPropKind::pkInteger: {
                const std::int32_t v = p.GetInt(object);
                if (!(p.SkipWhenZero && v == 0)) visitor.Integer(p, v);
                break;
            }
            case TPropKind::pkBoolean:
                visitor.Boolean(p, p.GetBool(object));
                break;
            case TPropKind::pkEnum: {
                const std::int32_t v = p.GetInt(object);
                // With three names, ordinals 0 to 2 are named; -1 or 3 still reaches the visitor,
                // with an empty name.
                const bool named = v >= 0 && static_cast<std::size_t>(v) < p.EnumNames->size();
                visitor.Enum(p, v, named ? (*p.EnumNames)[static_cast<std::size_t>(v)] : std::string_view());
                break;
            }
            case TPropKind::pkString:
                visitor.String(p, p.GetString(object));
                break;
            case TPropKind::pkFloat:
                visitor.Float(p, p.GetFloat(object));
                break;
            case TPropKind::pkObject:
                visitor.BeginObject(p);
                WalkProperties(*p.ObjectClass, p.Object(const_cast<void *>(object)), visitor);
                visitor.EndObject(p);
                break;
            case TPropKind::pkCollection: {
                const void *collection = p.Object(const_cast<void *>(object));
                // ObjectClass may be null here, unlike for pkObject; the collection then has no
                // records of its own.
                if (p.ObjectClass) {
                    visitor.BeginObject(p);
                    WalkProperties(*p.ObjectClass, collection, visitor);
                    visitor.EndObject(p);
                }
                // The count is read once, so the visitor must not add or remove items during the
                // walk.
                const int count = p.Count(collection);
                visitor.BeginCollection(p, count);
                for (int i = 0; i < count; ++i) {
                    visitor.BeginItem(i);
                    WalkProperties(*p.ItemClass, p.Item(collection, i), visitor);
                    visitor.EndItem();
                }
                visitor.EndCollection(p);
                break;
            }
            case TPropKind::pkStringList:
                visitor.Strings(p, p.GetStrings(p.Object(const_cast<void *>(object))));
                break;
        }
    }
}
