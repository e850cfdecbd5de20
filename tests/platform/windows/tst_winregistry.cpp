// The registry store on the real registry (HKEY_CURRENT_USER of the test's Wine prefix).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "LockedKey.h"
#include "WinTest.h"
#include "platform/RegistryStore.h"
#include "platform/windows/WinRegistryStore.h"

using platform::ERegistryError;
using platform::TRegValueType;

namespace {

// The cases share this key. Paths are accepted with or without the outer backslashes, and the
// checks use both forms.
const char *const Key = "\\Software\\VTL-test\\Registry\\";

// Writes one value of each kind, then reads them back through a key opened anew.
void TypedValuesRoundTrip() {
    auto store = platform::OpenUserRegistry();
    // Clears what an earlier run may have left. The result is ignored, as there may be nothing to
    // delete.
    store->DeleteKey("\\Software\\VTL-test\\");
    WT_CHECK(!store->KeyExists(Key));
    // With false, a missing key gives an empty result instead of being created.
    WT_CHECK(!store->OpenKey(Key, false));
    WT_CHECK(!store->KeyExists(Key));  // looking creates nothing

    // The 8-byte date as the program keeps it: a double's bytes.
    const double date = 46006.5;
    std::vector<uint8_t> dateBytes(8);
    std::memcpy(dateBytes.data(), &date, 8);
    // Two-byte and three-byte UTF-8 characters test the conversion to the registry's UTF-16 and
    // back; the brackets, equals sign and backslash must come through as plain text.
    const std::string text = "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac 127.0.0.1:8080 = [x]\\y";
    {
        // The block ends this key's life before the values are read.
        auto key = store->OpenKey(Key, true);
        WT_CHECK(key);
        key->WriteBool("ProxyServerChangedIE", true);
        key->WriteBool("DefaultProxyStateIE", false);
        key->WriteInteger("Negative", -123456);
        key->WriteString("DefaultProxyServerIE", text);
        // An empty text, like the empty binary below, is still a value: it is counted among the
        // names and does not read as missing.
        key->WriteString("Empty", "");
        key->WriteBinary("NextVersionCheckDate", dateBytes);
        key->WriteBinary("NoBytes", {});
    }
    WT_CHECK(store->KeyExists("Software\\VTL-test\\Registry"));
    WT_CHECK(store->KeyExists("\\software\\vtl-test\\registry\\"));  // case as Windows has it
    auto key = store->OpenKey(Key, false);
    WT_CHECK(key);
    WT_CHECK(key->ReadBool("ProxyServerChangedIE"));
    WT_CHECK(!key->ReadBool("DefaultProxyStateIE"));
    WT_EQUAL(key->ReadInteger("ProxyServerChangedIE"), 1);  // a 32-bit number, 1 or 0
    // Value names ignore case too: it was written as "Negative".
    WT_EQUAL(key->ReadInteger("negative"), -123456);
    WT_EQUAL(key->ReadString("DefaultProxyServerIE"), text);
    WT_EQUAL(key->ReadString("Empty"), std::string());
    WT_CHECK(key->ReadBinary("NextVersionCheckDate") == dateBytes);
    WT_CHECK(key->ReadBinary("NoBytes").empty());
    WT_CHECK(key->ValueType("NextVersionCheckDate") == TRegValueType::rtBinary);
    WT_CHECK(key->ValueType("DefaultProxyServerIE") == TRegValueType::rtText);
    WT_CHECK(key->ValueType("Negative") == TRegValueType::rtNumber);
    WT_CHECK(key->ValueType("Missing") == TRegValueType::rtNone);
    // The seven values written above; asking for the type of "Missing" added none.
    WT_EQUAL(key->ValueNames().size(), size_t(7));

    // Another type replaces the value; deleting says whether there was one.
    key->WriteString("Negative", "now text");
    WT_CHECK(key->ValueType("Negative") == TRegValueType::rtText);
    WT_CHECK(key->DeleteValue("Negative"));
    WT_CHECK(!key->DeleteValue("Negative"));
    WT_CHECK(!key->ValueExists("Negative"));
}

// Reads never convert between types here: the text "1" is neither a number nor a bool.
void WrongTypesAndMissingValuesAreErrors() {
    auto store = platform::OpenUserRegistry();
    // Created if needed, so this case also works when run alone.
    auto key = store->OpenKey(Key, true);
    key->WriteString("Text", "1");
    key->WriteInteger("Number", 1);
    key->WriteBinary("Blob", {1, 0, 0, 0});
    WT_THROWS(ERegistryError, key->ReadInteger("Text"));
    WT_THROWS(ERegistryError, key->ReadBool("Text"));
    WT_THROWS(ERegistryError, key->ReadInteger("Blob"));  // four bytes, but not a number
    WT_THROWS(ERegistryError, key->ReadString("Number"));
    WT_THROWS(ERegistryError, key->ReadBinary("Number"));
    WT_THROWS(ERegistryError, key->ReadInteger("Missing"));
    WT_THROWS(ERegistryError, key->ReadString("Missing"));
}

void DeletingAKeyTakesItsChildren() {
    auto store = platform::OpenUserRegistry();
    // One call creates the whole chain of keys. The key it returns is a temporary, gone by the end
    // of the statement and so before the deletion.
    store->OpenKey("\\Software\\VTL-test\\Registry\\Child\\Grandchild", true)->WriteInteger("x", 1);
    WT_CHECK(store->DeleteKey("\\Software\\VTL-test\\"));
    WT_CHECK(!store->KeyExists("\\Software\\VTL-test\\Registry\\Child"));
    // The named key goes as well as its children, which also removes what the earlier cases wrote.
    WT_CHECK(!store->KeyExists("\\Software\\VTL-test"));
    // Deleting a key that is not there returns false and does not throw.
    WT_CHECK(!store->DeleteKey("\\Software\\VTL-test\\"));
    WT_CHECK(!store->DeleteKey("\\"));  // never the whole root
    WT_CHECK(store->KeyExists("\\Software"));
    WT_EQUAL(store->Location(), std::string("HKEY_CURRENT_USER"));
}

// A key this user may read but not write: it still opens and reads, and every write or delete
// is an error that names the value, with nothing changed.
void AKeyThatCannotBeWrittenSaysSoOnEveryWrite() {
    auto store = platform::OpenUserRegistry();
    const char *const locked = "\\Software\\VTL-test\\Locked\\";
    store->DeleteKey(locked);
    {
        auto key = store->OpenKey(locked, true);
        key->WriteString("DefaultProxyServerIE", "10.1.2.3:3128");
        key->WriteBool("ProxyServerChangedIE", false);
    }
    {
        wintest::TLockedKey lock(L"Software\\VTL-test\\Locked");
        for (bool canCreate : {false, true}) {
            auto key = store->OpenKey(locked, canCreate);
            WT_CHECK(key);
            WT_EQUAL(key->ReadString("DefaultProxyServerIE"), std::string("10.1.2.3:3128"));
            WT_EQUAL(key->ValueNames().size(), size_t(2));
            std::string error;
            try {
                key->WriteBool("ProxyServerChangedIE", true);
            } catch (const ERegistryError &e) {
                error = e.what();
            }
            WT_CHECK(error.find("'ProxyServerChangedIE'") != std::string::npos);
            WT_THROWS(ERegistryError, key->WriteString("DefaultProxyServerIE", "127.0.0.1:8080"));
            WT_THROWS(ERegistryError, key->WriteBinary("New", {1}));
            WT_THROWS(ERegistryError, key->DeleteValue("DefaultProxyServerIE"));
            WT_CHECK(!key->ReadBool("ProxyServerChangedIE"));
            WT_EQUAL(key->ReadString("DefaultProxyServerIE"), std::string("10.1.2.3:3128"));
            WT_CHECK(!key->ValueExists("New"));
        }
    }
    // Writable again once its security allows it.
    store->OpenKey(locked, false)->WriteBool("ProxyServerChangedIE", true);
    WT_CHECK(store->OpenKey(locked, false)->ReadBool("ProxyServerChangedIE"));
    WT_CHECK(store->DeleteKey(locked));
}

}  // namespace

int main(int argc, char **argv) {
    return wintest::Run(argc, argv,
                        {{"TypedValuesRoundTrip", TypedValuesRoundTrip},
                         {"WrongTypesAndMissingValuesAreErrors", WrongTypesAndMissingValuesAreErrors},
                         {"DeletingAKeyTakesItsChildren", DeletingAKeyTakesItsChildren},
                         {"AKeyThatCannotBeWrittenSaysSoOnEveryWrite", AKeyThatCannotBeWrittenSaysSoOnEveryWrite}});
}
