// vantrell-cli parse: reads a proxy list the way the program does and prints its entries.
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
#include "common/MyExceptions.h"
#include "common/ProxyList.h"
#include "common/ProxyText.h"
#include "core/Decompress.h"
#include "core/Result.h"
#include "platform/LargeMemory.h"

namespace {

// The list's bytes. Lists can be large: a file is read in one go into a block that takes
// few page faults.
struct TInput {
    platform::TLargeBlock Block;
    std::string Buffer;
    // Points into Block or Buffer, whichever ReadInput filled, and owns nothing: it is valid only
    // while this struct lives and its storage is left alone.
    QByteArrayView Bytes;
};

TResult ReadInput(const std::string &path, TInput &input) {
    QFile file;
    if (path == "-") {
        if (!file.open(stdin, QIODevice::ReadOnly))
            return TResult::Failed(QStringLiteral("cannot read standard input"));
    } else {
        file.setFileName(QString::fromStdString(path));
        if (!file.open(QIODevice::ReadOnly)) return TResult::Failed(file.errorString());
    }
    if (!file.isSequential() && file.size() > 0) {
        const qint64 size = file.size();
        input.Block = platform::TLargeBlock(size_t(size));
        char *data = static_cast<char *>(input.Block.Data());
        qint64 done = 0;
        while (done < size) {
            const qint64 n = file.read(data + done, size - done);
            if (n < 0) return TResult::Failed(file.errorString());
            if (n == 0) break;  // the file shrank meanwhile
            done += n;
        }
        input.Bytes = QByteArrayView(data, done);
        return TResult::Done();
    }
    // A pipe or a special file: read until it ends.
    char buffer[1 << 16];
    for (;;) {
        const qint64 n = file.read(buffer, sizeof buffer);
        if (n < 0) return TResult::Failed(file.errorString());
        if (n == 0) break;
        input.Buffer.append(buffer, size_t(n));
    }
    input.Bytes = QByteArrayView(input.Buffer.data(), qsizetype(input.Buffer.size()));
    return TResult::Done();
}

// A field of the output: tabs and line breaks from a list would break the columns.
void Field(std::string &line, std::string_view text) {
    // The cast is needed where char is signed: there the bytes of a UTF-8 letter are negative,
    // would count as below 32 and turn into spaces.
    for (char c : text) line.push_back(static_cast<unsigned char>(c) < 32 ? ' ' : c);
}

void Field(std::string &line, const QString &text) {
    const QByteArray bytes = text.toUtf8();
    Field(line, std::string_view(bytes.constData(), size_t(bytes.size())));
}

// Writes one line per entry, in list order. The buffer has to be set before anything else is
// written to stdout, so this must run at most once in a process, with no earlier output; RunParse
// calls it once on either of its ways out.
void PrintEntries(const TProxyCollection &list) {
    // A long list goes out in large writes, from a buffer that faults in few pages.
    // Never freed: stdout may use it until the process ends.
    static auto *buffer = new platform::TLargeBlock(size_t(1) << 20);
    std::setvbuf(stdout, buffer->Bytes(), _IOFBF, buffer->Size());
    std::string line;
    char number[64];
    for (int i = 0; i < list.Count(); ++i) {
        const TProxtData *e = list.Items(i);
        line.clear();
        std::string_view ip;
        const bool ascii = e->IPAscii(ip);
        // An entry without an address gets an empty first column, with no colon or port, so the
        // number of columns stays the same.
        if (ascii ? !ip.empty() : !e->IP().isEmpty()) {
            if (ascii)
                Field(line, ip);
            else
                Field(line, e->IP());
            line.push_back(':');
            // to_chars writes no terminating zero; the length comes from the end pointer it
            // returns. For port 8080 that is 4 characters.
            line.append(number, size_t(std::to_chars(number, number + sizeof number, e->Port()).ptr - number));
        }
        line.push_back('\t');
        Field(line, e->CountryCode());
        line.push_back('\t');
        Field(line, e->Country());
        line.push_back('\t');
        // The shortest decimal form that reads back as the same number, with ".".
        const auto rank = std::to_chars(number, number + sizeof number, e->Rank(), std::chars_format::fixed);
        // Fixed notation of a very large number can need more than the 64 characters of the
        // buffer. to_chars then reports an error and the column holds 0.
        line.append(rank.ec == std::errc() ? std::string_view(number, size_t(rank.ptr - number))
                                           : std::string_view("0"));
        line.push_back('\n');
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    std::fflush(stdout);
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
    if (TResult read = ReadInput(a.Positional()[0], input); !read) {
        std::cerr << "vantrell-cli: parse: " << a.Positional()[0] << ": " << read.Reason().toStdString() << "\n";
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
            TInflated answer;
            try {
                answer = InflateServiceAnswer(std::string_view(input.Bytes.data(), size_t(input.Bytes.size())));
            } catch (const EDecompressError &e) {
                throw EConvertError(
                    QStringLiteral("the answer cannot be decompressed: %1").arg(QString::fromUtf8(e.what())));
            }
            list.ParseTextVIP(QByteArrayView(answer.View().data(), qsizetype(answer.Size)), active.get());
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
