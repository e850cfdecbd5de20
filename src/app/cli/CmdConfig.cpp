// vantrell-cli config: write, show and copy settings files.
#include <QCoreApplication>
#include <QFile>
#include <charconv>
#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>

#include "Cli.h"
#include "core/ProgramConfig.h"

namespace {

void JsonString(std::ostream &out, const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    out << '"';
    for (char ch : utf8) {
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
    if (!std::isfinite(d)) {
        out << "null";
        return;
    }
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    out << std::string_view(buf, static_cast<std::size_t>(r.ptr - buf));
}

void Indent(std::ostream &out, int depth) {
    out << std::string(static_cast<std::size_t>(depth) * 2, ' ');
}

// One JSON object member per published property, in stored order; `first` tracks commas.
void JsonMembers(std::ostream &out, const TClassInfo &info, const void *object, int depth, bool &first,
                 const std::string &prefix);

void JsonObject(std::ostream &out, const TClassInfo &info, const void *object, int depth) {
    out << "{";
    bool first = true;
    JsonMembers(out, info, object, depth + 1, first, std::string());
    out << "\n";
    Indent(out, depth);
    out << "}";
}

void JsonMembers(std::ostream &out, const TClassInfo &info, const void *object, int depth, bool &first,
                 const std::string &prefix) {
    auto key = [&](std::string_view name) {
        out << (first ? "\n" : ",\n");
        first = false;
        Indent(out, depth);
        JsonString(out, QString::fromUtf8(prefix + std::string(name)));
        out << ": ";
    };
    for (const TPropInfo &p : info.Properties) {
        switch (p.Kind) {
            case TPropKind::pkInteger: {
                const std::int32_t v = p.GetInt(object);
                if (p.SkipWhenZero && v == 0) break;
                key(p.Name);
                out << v;
                break;
            }
            case TPropKind::pkBoolean:
                key(p.Name);
                out << (p.GetBool(object) ? "true" : "false");
                break;
            case TPropKind::pkEnum: {
                const std::int32_t v = p.GetInt(object);
                key(p.Name);
                if (v >= 0 && static_cast<std::size_t>(v) < p.EnumNames->size())
                    JsonString(out, QString::fromUtf8((*p.EnumNames)[static_cast<std::size_t>(v)]));
                else
                    out << v;
                break;
            }
            case TPropKind::pkString:
                key(p.Name);
                JsonString(out, p.GetString(object));
                break;
            case TPropKind::pkFloat:
                key(p.Name);
                JsonFloat(out, p.GetFloat(object).ToLongDouble());
                break;
            case TPropKind::pkObject:
                key(p.Name);
                JsonObject(out, *p.ObjectClass, p.Object(const_cast<void *>(object)), depth);
                break;
            case TPropKind::pkCollection: {
                const void *coll = p.Object(const_cast<void *>(object));
                // The collection's own properties stand beside it, as in the file.
                if (p.ObjectClass)
                    JsonMembers(out, *p.ObjectClass, coll, depth, first, prefix + std::string(p.Name) + ".");
                key(p.Name);
                const int count = p.Count(coll);
                if (count == 0) {
                    out << "[]";
                    break;
                }
                out << "[";
                for (int i = 0; i < count; ++i) {
                    out << (i ? ",\n" : "\n");
                    Indent(out, depth + 1);
                    JsonObject(out, *p.ItemClass, p.Item(coll, i), depth + 1);
                }
                out << "\n";
                Indent(out, depth);
                out << "]";
                break;
            }
            case TPropKind::pkStringList: {
                const QStringList strings = p.GetStrings(p.Object(const_cast<void *>(object)));
                key(p.Name);
                if (strings.isEmpty()) {
                    out << "[]";
                    break;
                }
                out << "[";
                for (qsizetype i = 0; i < strings.size(); ++i) {
                    out << (i ? ",\n" : "\n");
                    Indent(out, depth + 1);
                    JsonString(out, strings[i]);
                }
                out << "\n";
                Indent(out, depth);
                out << "]";
                break;
            }
        }
    }
}

int Fail(const std::string &message) {
    std::cerr << "vantrell-cli config: " << message << "\n";
    return 1;
}

int RunConfig(const cli::TArgs &args) {
    cli::TCliArgs a(args, {});
    if (!a.Ok()) return cli::UsageError("config", a.Error());
    const auto &pos = a.Positional();
    if (pos.empty()) return cli::UsageError("config", "a subcommand is needed");
    const std::string &sub = pos[0];

    // A Qt application lets the settings reach the platform's secret store.
    std::unique_ptr<QCoreApplication> app;
    static int argc = 1;
    static char name[] = "vantrell-cli";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);

    try {
        if (sub == "path") {
            if (pos.size() != 1) return cli::UsageError("config", "path takes no arguments");
            std::cout << TProgramConfig::ConfigFileName(cli::ConfigPathOverride()).toStdString() << "\n";
            return 0;
        }
        if (sub == "defaults") {
            if (pos.size() != 2) return cli::UsageError("config", "defaults needs FILE");
            TProgramConfig config;
            config.SaveToFile(QString::fromStdString(pos[1]));
            return 0;
        }
        if (sub == "dump") {
            if (pos.size() != 2) return cli::UsageError("config", "dump needs FILE");
            const QString file = QString::fromStdString(pos[1]);
            if (!QFile::exists(file)) return Fail("no such file: " + pos[1]);
            TProgramConfig config;
            config.SetKeepUnreadableAside(false);
            config.LoadFromFile(file);
            std::ostringstream json;  // nothing is printed unless the whole file was read
            JsonObject(json, config.ClassInfo(), &config, 0);
            std::cout << json.str() << "\n";
            return 0;
        }
        if (sub == "copy") {
            if (pos.size() != 3) return cli::UsageError("config", "copy needs SRC and DST");
            const QString src = QString::fromStdString(pos[1]);
            if (!QFile::exists(src)) return Fail("no such file: " + pos[1]);
            TProgramConfig config;
            config.SetKeepUnreadableAside(false);
            config.LoadFromFile(src);
            config.SaveToFile(QString::fromStdString(pos[2]));
            return 0;
        }
    } catch (const std::exception &e) {
        return Fail(e.what());
    }
    return cli::UsageError("config", "unknown subcommand '" + sub + "'");
}

}  // namespace

VT_CLI_COMMAND("config", "config defaults FILE\nconfig dump FILE\nconfig copy SRC DST\nconfig path",
               "write default settings, show a settings file as JSON, copy one, show where it lives", RunConfig);
