#include "shell/UpdateThread.h"

#include <QUrl>
#include <QtEndian>
#include <cstring>

#include "BuildInfo.h"
#include "core/Background.h"
#include "core/Language.h"
#include "core/ServiceApi.h"
#include "platform/RegistryStore.h"
#include "shell/WebRequest.h"

namespace {

constexpr const char *ProgramKey = "\\Software\\VTL\\";
constexpr const char *DateValue = "NextVersionCheckDate";

// Lines joined with CR LF, then white space and control characters (code 0 to 32) cut at
// both ends.
QByteArray JoinedAndTrimmed(const QByteArray &body) {
    QByteArray text = body;
    // CR LF must collapse first; otherwise its CR would become a line feed of its own and each
    // line break would double.
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    text.replace("\n", "\r\n");
    qsizetype first = 0, last = text.size();
    while (first < last && quint8(text[first]) <= 32) ++first;
    while (last > first && quint8(text[last - 1]) <= 32) --last;
    return text.mid(first, last - first);
}

}  // namespace

TVersion TVersion::Program() {
    return {VT_VERSION_MAJOR, VT_VERSION_MINOR, VT_VERSION_PATCH};
}

QStringList SplitText(const QString &text) {
    QStringList parts;
    // The added bar ends the last part too, so "a||b" gives "a", "", "b" and "a|" gives "a", "".
    // Empty text would give one empty part, hence the clearing below.
    QString rest = text + QLatin1Char('|');
    while (!rest.isEmpty()) {
        const qsizetype at = rest.indexOf(QLatin1Char('|'));
        parts << rest.left(at);
        rest.remove(0, at + 1);
    }
    if (text.isEmpty()) parts.clear();
    return parts;
}

// Expects major|minor|patch|message|link; a bar inside the message makes six parts and the answer
// is refused. The outputs are written only on success.
bool ReadUpdateAnswer(const QByteArray &body, const TVersion &current, QString &message, QString &link) {
    const QStringList parts = SplitText(QString::fromUtf8(JoinedAndTrimmed(body)));
    if (parts.size() != 5) return false;
    bool ok[3] = {false, false, false};
    const TVersion offered{parts[0].toInt(&ok[0]), parts[1].toInt(&ok[1]), parts[2].toInt(&ok[2])};
    if (!ok[0] || !ok[1] || !ok[2]) return false;
    if (!(offered > current)) return false;
    message = parts[3];
    link = parts[4];
    return true;
}

// Day 0 is 30 December 1899, so 1 January 1900 is 2.
double DateToDays(const QDate &date) {
    return double(QDate(1899, 12, 30).daysTo(date));
}

// Without a key or value the stored day stays 0 and a check is due. Without a key nothing is
// written either, so the next call says yes again.
bool CheckForNewVersionDue(platform::TRegistryStore &registry, const QDate &today) {
    auto key = registry.OpenKey(ProgramKey, false);
    double stored = 0;
    if (key && key->ValueExists(DateValue)) {
        const std::vector<uint8_t> bytes = key->ReadBinary(DateValue);  // another type throws
        if (bytes.size() != 8)
            throw platform::ERegistryError(std::string(DateValue) + " holds " + std::to_string(bytes.size()) +
                                           " bytes, not a date of 8");
        const quint64 bits = qFromLittleEndian<quint64>(bytes.data());
        std::memcpy(&stored, &bits, 8);
    }
    if (!(DateToDays(today) > stored)) return false;
    if (key) {
        // Written before the outcome of the check is known, so a failed request is not repeated
        // the same day.
        const double next = DateToDays(today.addDays(1));
        quint64 bits = 0;
        std::memcpy(&bits, &next, 8);
        std::vector<uint8_t> bytes(8);
        qToLittleEndian(bits, bytes.data());
        key->WriteBinary(DateValue, bytes);
    }
    return true;
}

QString ServicePath(const QString &serviceUrl, const QString &pathAndQuery) {
    // Trailing slashes go because the path brings its own leading one.
    QString base = serviceUrl.trimmed();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base + pathAndQuery;
}

TCheckUpdateThread::TCheckUpdateThread(const QString &serviceUrl, const QString &language, TVersion current)
    : FUrl(ServicePath(serviceUrl, QString::fromStdString(serviceapi::UpdateRequest()) +
                                       QString::fromLatin1(QUrl::toPercentEncoding(TranslateLangugae(language))))),
      FCurrent(current) {}

bool TCheckUpdateThread::Execute(QString &fMessage, QString &fLink) const {
    const TWebResult r = WebGet(FUrl, TimeoutSeconds, MaxAnswerBytes);
    return r.Ok && ReadUpdateAnswer(r.Body, FCurrent, fMessage, fLink);
}

void TCheckUpdateThread::Start(const QString &serviceUrl, const QString &language, QObject *receiver,
                               std::function<void(const QString &, const QString &)> announce, TVersion current) {
    struct TFound {
        bool Newer = false;
        QString Message, Link;
    };
    background::Run(
        receiver,
        [check = TCheckUpdateThread(serviceUrl, language, current)] {
            TFound f;
            f.Newer = check.Execute(f.Message, f.Link);
            return f;
        },
        [announce = std::move(announce)](const TFound &f) {
            if (f.Newer) announce(f.Message, f.Link);
        });
}
