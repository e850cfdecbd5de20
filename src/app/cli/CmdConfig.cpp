// vantrell-cli config: write, show and copy settings files.
#include <QCoreApplication>
#include <QFile>
#include <charconv>
#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Cli.h"
#include "core/ProgramConfig.h"

namespace {

// Writes text as a quoted JSON string, working on its UTF-8 bytes. Bytes from 0x80 up pass
// unchanged, so non-ASCII text stays readable.
void JsonString(std::ostream &out, const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    out << '"';
    for (char ch : utf8) {
        // Where char is signed, bytes of multi-byte characters are negative and would be taken for
        // control characters below without this cast.
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out << "\\\"";
                break;
            case '\\':
                out << "\\\\";
                break;
            case '\n':
                out << "\\n";
                break;
            case '\r':
                out << "\\r";
                break;
            case '\t':
                out << "\\t";
                break;
            default:
                if (c < 0x20) {
                    static const char hex[] = "0123456789abcdef";
                    out << "\\u00" << hex[c >> 4] << hex[c & 15];
                } else {
                    out << ch;
                }
        }
    }
    out << '"';
}

void JsonFloat(std::ostream &out, long double value) {
    const double d = static_cast<double>(value);
    // JSON has no infinity or NaN, so both become null. The test comes after narrowing, so a long
    // double too large for a double is caught as well.
    if (!std::isfinite(d)) {
        out << "null";
        return;
    }
    char buf[64];
    // Gives the shortest text that reads back as the same double, with a decimal point in every
    // locale. The buffer is ample for any double, so the result is not checked.
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    out << std::string_view(buf, static_cast<std::size_t>(r.ptr - buf));
}

// The settings as one JSON object: a member per published property in stored order (empty
// strings and zero numbers included), nested objects as objects, a collection's own
// properties beside it under "Name.", its items as an array of objects.
class TJsonWriter : public TPropertyVisitor {
public:
    // Keeps a reference only, so the stream has to outlive the writer.
    explicit TJsonWriter(std::ostream &out) : Out(out) {}

    void Write(const TClassInfo &info, const void *object) {
        Open('{');
        WalkProperties(info, object, *this);
        Close('}');
        Out << "\n";
    }

    void Integer(const TPropInfo &p, std::int32_t v) override {
        Key(p.Name);
        Out << v;
    }
    void Boolean(const TPropInfo &p, bool v) override {
        Key(p.Name);
        Out << (v ? "true" : "false");
    }
    void Enum(const TPropInfo &p, std::int32_t ordinal, std::string_view name) override {
        Key(p.Name);
        // An ordinal without a name is written as a bare number, so the value is not lost.
        if (name.empty())
            Out << ordinal;
        else
            JsonString(Out, QString::fromUtf8(name));
    }
    void String(const TPropInfo &p, const QString &v) override {
        Key(p.Name);
        JsonString(Out, v);
    }
    void Float(const TPropInfo &p, const TExtended80 &v) override {
        Key(p.Name);
        JsonFloat(Out, v.ToLongDouble());
    }
    void BeginObject(const TPropInfo &p) override {
        // Saved for both kinds of object, because EndObject restores it for both.
        FPrefixes.push_back(FPrefix);
        if (p.Kind == TPropKind::pkCollection) {  // the collection's own properties stand beside it
            // No bracket is opened: a property Size of a collection Items appears in the enclosing
            // object as "Items.Size".
            FPrefix += std::string(p.Name) + ".";
            return;
        }
        Key(p.Name);
        // The braces already show the nesting, so names inside start without a prefix. Key has to
        // come first, since the object's own name still needs the old one.
        FPrefix.clear();
        Open('{');
    }
    void EndObject(const TPropInfo &p) override {
        // Must mirror BeginObject, which opened no bracket for a collection; an extra Close would
        // end the enclosing object and upset FFirst.
        if (p.Kind != TPropKind::pkCollection) Close('}');
        FPrefix = FPrefixes.back();
        FPrefixes.pop_back();
    }
    void BeginCollection(const TPropInfo &p, int) override {
        // The key is written with the outer prefix, before it is saved and cleared for the items.
        Key(p.Name);
        FPrefixes.push_back(FPrefix);
        FPrefix.clear();
        Open('[');
    }
    void BeginItem(int) override {
        // Array items have no name, so only the separator and indentation are written.
        Next();
        Open('{');
    }
    void EndItem() override { Close('}'); }
    void EndCollection(const TPropInfo &) override {
        Close(']');
        FPrefix = FPrefixes.back();
        FPrefixes.pop_back();
    }
    void Strings(const TPropInfo &p, const QStringList &strings) override {
        Key(p.Name);
        Open('[');
        for (const QString &s : strings) {
            Next();
            JsonString(Out, s);
        }
        Close(']');
    }

private:
    // A container's members each start a line, indented by how deep it stands.
    void Next() {
        // The first member gets no comma before it. The indentation is two spaces per open
        // container, so a member of an object inside the root object gets four.
        Out << (FFirst.back() ? "\n" : ",\n");
        FFirst.back() = false;
        Out << std::string(FFirst.size() * 2, ' ');
    }
    void Key(std::string_view name) {
        Next();
        JsonString(Out, QString::fromUtf8(FPrefix + std::string(name)));
        Out << ": ";
    }
    void Open(char bracket) {
        Out << bracket;
        FFirst.push_back(true);
    }
    void Close(char bracket) {
        // A container that received nothing closes on the same line, as {} or []. Otherwise the
        // bracket goes on its own line, and popping first aligns it with the line that opened it.
        const bool empty = FFirst.back();
        FFirst.pop_back();
        if (!empty) Out << "\n" << std::string(FFirst.size() * 2, ' ');
        Out << bracket;
    }

    std::ostream &Out;
    std::vector<bool> FFirst;  // per open container: nothing written in it yet
    // Put in front of every key; empty except while a collection's own properties are being
    // written.
    std::string FPrefix;
    // One saved prefix per open object or collection, so each Begin needs its matching End.
    std::vector<std::string> FPrefixes;
};

// Status 1 is for a file or settings that failed, as opposed to the 2 of a usage error.
int Fail(const std::string &message) {
    std::cerr << "vantrell-cli config: " << message << "\n";
    return 1;
}

// Runs one sub-command chosen by the first positional; each counts its own arguments, with the
// sub-command included in pos.size(). Exceptions from loading or saving end as a message and
// status 1.
int RunConfig(const cli::TArgs &args) {
    cli::TCliArgs a(args, {});
    if (!a.Ok()) return cli::UsageError("config", a.Error());
    const auto &pos = a.Positional();
    if (pos.empty()) return cli::UsageError("config", "a subcommand is needed");
    const std::string &sub = pos[0];

    // A Qt application lets the settings reach the platform's secret store.
    std::unique_ptr<QCoreApplication> app;
    // Static because QCoreApplication refers to them for as long as it lives.
    static int argc = 1;
    static char name[] = "vantrell-cli";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);

    try {
        if (sub == "path") {
            if (pos.size() != 1) return cli::UsageError("config", "path takes no arguments");
            // Prints the file name resolved with the global --config override, if one was set; the
            // file itself is not opened here.
            std::cout << TProgramConfig::ConfigFileName(cli::ConfigPathOverride()).toStdString() << "\n";
            return 0;
        }
        if (sub == "defaults") {
            if (pos.size() != 2) return cli::UsageError("config", "defaults needs FILE");
            TProgramConfig config;
            // The object is saved just as constructed, so the file holds the program's default
            // settings.
            config.SaveToFile(QString::fromStdString(pos[1]));
            return 0;
        }
        if (sub == "dump") {
            if (pos.size() != 2) return cli::UsageError("config", "dump needs FILE");
            const QString file = QString::fromStdString(pos[1]);
            // Checked before loading, so a mistyped name gives a plain message and no JSON.
            if (!QFile::exists(file)) return Fail("no such file: " + pos[1]);
            TProgramConfig config;
            config.SetKeepUnreadableAside(false);
            config.LoadFromFile(file);
            std::ostringstream json;  // nothing is printed unless the whole file was read
            TJsonWriter(json).Write(config.ClassInfo(), &config);
            std::cout << json.str();
            return 0;
        }
        if (sub == "copy") {
            if (pos.size() != 3) return cli::UsageError("config", "copy needs SRC and DST");
            const QString src = QString::fromStdString(pos[1]);
            if (!QFile::exists(src)) return Fail("no such file: " + pos[1]);
            TProgramConfig config;
            config.SetKeepUnreadableAside(false);
            config.LoadFromFile(src);
            // The copy is written from the loaded settings and is not a byte-for-byte duplicate. A
            // load that throws leaves before DST is touched.
            config.SaveToFile(QString::fromStdString(pos[2]));
            return 0;
        }
    } catch (const std::exception &e) {
        return Fail(e.what());
    }
    return cli::UsageError("config", "unknown subcommand '" + sub + "'");
}

}  // namespace

// Each line of the usage text is a full synopsis, and PrintUsage puts the program's name in front
// of each one.
VT_CLI_COMMAND("config", "config defaults FILE\nconfig dump FILE\nconfig copy SRC DST\nconfig path",
               "write default settings, show a settings file as JSON, copy one, show where it lives", RunConfig);
