// vantrell-cli parse: reads a proxy list the way the program does and prints its entries.
#include <zlib.h>

#include <QFile>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "Cli.h"
#include "common/CountryDatabase.h"
#include "common/ItemPool.h"
#include "common/MyExceptions.h"
#include "common/ProxyList.h"
#include "common/ProxyText.h"

namespace {

// The service's answer is one zlib stream. The output is capped so that a hostile answer
// cannot fill the memory.
bool Inflate(QByteArrayView in, std::string &out, std::string &error) {
    constexpr size_t limit = size_t(1) << 30;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        error = "cannot start decompression";
        return false;
    }
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    char buffer[1 << 16];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
        if (out.size() > limit) {
            rc = Z_MEM_ERROR;
            break;
        }
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // input ended before the stream did
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) {
        error = out.size() > limit ? "the answer is larger than 1 GiB uncompressed"
                                   : "the answer is not a complete zlib stream";
        return false;
    }
    return true;
}

// The list's bytes. Lists can be large: a file is read in one go into a block that takes
// few page faults (ItemPool.h).
struct TInput {
    TLargeBlock Block;
    std::string Buffer;
    QByteArrayView Bytes;
};

bool ReadInput(const std::string &path, TInput &input, std::string &error) {
    QFile file;
    if (path == "-") {
        if (!file.open(stdin, QIODevice::ReadOnly)) {
            error = "cannot read standard input";
            return false;
        }
    } else {
        file.setFileName(QString::fromStdString(path));
        if (!file.open(QIODevice::ReadOnly)) {
            error = file.errorString().toStdString();
            return false;
        }
    }
    if (!file.isSequential() && file.size() > 0) {
        const qint64 size = file.size();
        input.Block = TLargeBlock(size_t(size));
        char *data = static_cast<char *>(input.Block.Data());
        qint64 done = 0;
        while (done < size) {
            const qint64 n = file.read(data + done, size - done);
            if (n < 0) {
                error = file.errorString().toStdString();
                return false;
            }
            if (n == 0) break;  // the file shrank meanwhile
            done += n;
        }
        input.Bytes = QByteArrayView(data, done);
        return true;
    }
    // A pipe or a special file: read until it ends.
    char buffer[1 << 16];
    for (;;) {
        const qint64 n = file.read(buffer, sizeof buffer);
        if (n < 0) {
            error = file.errorString().toStdString();
            return false;
        }
        if (n == 0) break;
        input.Buffer.append(buffer, size_t(n));
    }
    input.Bytes = QByteArrayView(input.Buffer.data(), qsizetype(input.Buffer.size()));
    return true;
}

// Output in blocks, so a long list is not held twice. The block is one mapping that stays for
// the whole output: growing a string would fault in fresh pages again and again.
class TOutput {
public:
    TOutput() : FBlock(kSize), FStart(static_cast<char *>(FBlock.Data())), FCursor(FStart) {}
    ~TOutput() { Flush(); }
    void Put(char c) {
        Room(1);
        *FCursor++ = c;
    }
    void Put(std::string_view text) {
        if (!Room(text.size())) {
            std::fwrite(text.data(), 1, text.size(), stdout);
            return;
        }
        std::memcpy(FCursor, text.data(), text.size());
        FCursor += text.size();
    }
    // A field of the output: tabs and line breaks from a list would break the columns.
    void Field(std::string_view text) {
        if (!Room(text.size())) {
            for (char c : text) std::fputc(static_cast<unsigned char>(c) < 32 ? ' ' : c, stdout);
            return;
        }
        for (char c : text) *FCursor++ = static_cast<unsigned char>(c) < 32 ? ' ' : c;
    }
    void Field(const QString &text) {
        for (QChar c : text) {
            if (c.unicode() >= 128) {
                const QByteArray bytes = text.toUtf8();
                Field(std::string_view(bytes.constData(), size_t(bytes.size())));
                return;
            }
        }
        if (!Room(size_t(text.size()))) {
            Field(text.toLatin1().toStdString());
            return;
        }
        for (QChar c : text) *FCursor++ = c.unicode() < 32 ? ' ' : char(c.unicode());
    }
    void EndLine() {
        Put('\n');
        if (size_t(FCursor - FStart) >= kFlushAt) Flush();
    }
    void Flush() {
        std::fwrite(FStart, 1, size_t(FCursor - FStart), stdout);
        std::fflush(stdout);
        FCursor = FStart;
    }

private:
    static constexpr size_t kFlushAt = size_t(1) << 20;
    static constexpr size_t kSize = kFlushAt + (size_t(64) << 10);
    // Makes room for Size more bytes; false when they would not fit even in an empty block
    // (everything before is then written out).
    bool Room(size_t Size) {
        if (size_t(FStart + kSize - FCursor) >= Size) return true;
        Flush();
        return Size <= kSize;
    }

    TLargeBlock FBlock;
    char *FStart;
    char *FCursor;
};

void PrintEntries(const TProxyCollection &list) {
    TOutput out;
    char number[64];
    for (int i = 0; i < list.Count(); ++i) {
        const TProxtData *e = list.Items(i);
        std::string_view ip;
        if (e->IPAscii(ip)) {
            if (!ip.empty()) {
                out.Field(ip);
                out.Put(':');
                out.Put(std::string_view(
                    number, size_t(std::to_chars(number, number + sizeof number, e->Port()).ptr - number)));
            }
        } else if (!e->IP().isEmpty()) {
            out.Field(e->IP());
            out.Put(':');
            out.Put(std::string_view(number,
                                     size_t(std::to_chars(number, number + sizeof number, e->Port()).ptr - number)));
        }
        out.Put('\t');
        out.Field(e->CountryCode());
        out.Put('\t');
        out.Field(e->Country());
        out.Put('\t');
        // The shortest decimal form that reads back as the same number, with ".".
        const auto rank = std::to_chars(number, number + sizeof number, e->Rank(), std::chars_format::fixed);
        out.Put(rank.ec == std::errc() ? std::string_view(number, size_t(rank.ptr - number)) : std::string_view("0"));
        out.EndLine();
    }
}

int RunParse(const cli::TArgs &args) {
    cli::TCliArgs a(args, {"active"}, {"service"});
    if (!a.Ok()) return cli::UsageError("parse", a.Error());
    if (a.Positional().size() != 1) return cli::UsageError("parse", "expected one FILE ('-' for standard input)");

    std::unique_ptr<TProxtData> active;
    if (auto text = a.Value("active")) {
        const QString value = QString::fromStdString(*text);
        const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
        int port = 0;
        if (colon < 0 || !proxytext::IsDottedNumbers(QStringView(value).first(colon)) ||
            !proxytext::ParseDecimalInt(QStringView(value).sliced(colon + 1), port) || port > 65535)
            return cli::UsageError("parse", "--active needs IP:PORT, for example 1.2.3.4:8080");
        active = std::make_unique<TProxtData>();
        active->SetIP(value.first(colon));
        active->SetPort(port);
        // As the program would have it: the active entry carries its country.
        TCountryDatabase countries;
        countries.LoadDatabase();
        const TCountryInfo &country = countries.CountryOfAddress(TCountryDatabase::AddressFromText(active->IP()));
        active->SetCountry(country.name);
        active->SetCountryCode(country.code);
    }

    TInput input;
    std::string error;
    if (!ReadInput(a.Positional()[0], input, error)) {
        std::cerr << "vantrell-cli: parse: " << a.Positional()[0] << ": " << error << "\n";
        return 1;
    }

    TProxyCollection list;
    list.SetNoDuplicates(true);
    bool errorAnswer = false;
    QString message, link;
    list.SetOnErrorAnswer([&](const QString &m, const QString &l) {
        errorAnswer = true;
        message = m;
        link = l;
    });
    try {
        if (a.Flag("service")) {
            std::string answer;
            if (!Inflate(input.Bytes, answer, error)) throw EConvertError(QString::fromStdString(error));
            list.ParseTextVIP(QByteArrayView(answer.data(), qsizetype(answer.size())), active.get());
        } else {
            list.ParseText(input.Bytes, active.get());
        }
    } catch (const Exception &e) {
        PrintEntries(list);
        std::cerr << "vantrell-cli: parse: " << e.what() << "\n";
        return 1;
    }
    PrintEntries(list);
    if (errorAnswer) {
        std::cerr << "vantrell-cli: parse: the service answered with an error\n"
                  << "message: " << message.toStdString() << "\n"
                  << "link: " << link.toStdString() << "\n";
        return 3;
    }
    return 0;
}

}  // namespace

VT_CLI_COMMAND("parse", "parse [--service] [--active IP:PORT] FILE",
               "read a proxy list (any text, or with --service the service's compressed answer; FILE - is "
               "standard input) and print IP:PORT, country code, country and rank, tab-separated",
               RunParse);
