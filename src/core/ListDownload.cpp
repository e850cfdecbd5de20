#include "core/ListDownload.h"

#include <QUrl>
#include <optional>

#include "common/ProxyList.h"
#include "core/Decompress.h"
#include "core/Language.h"
#include "core/ProgramConfig.h"
#include "core/ServiceApi.h"
#include "platform/HttpClient.h"

namespace listdownload {

QByteArray AnyYesNoToCode(const QString &Value) {
    if (Value == QLatin1String("yes")) return "2";
    if (Value == QLatin1String("no")) return "1";
    return "any";
}

QByteArray ProxyTypeToCode(const QString &Value) {
    if (Value == QLatin1String("anonymous or elite")) return "23";
    if (Value == QLatin1String("elite")) return "3";
    if (Value == QLatin1String("transparent")) return "1";
    if (Value == QLatin1String("anonymous")) return "2";
    return "any";
}

TFields ServiceFields(const TProgramConfig &c) {
    const auto number = [](int v) { return QByteArray::number(v); };
    namespace f = serviceapi::field;
    return {
        {f::Lang, TranslateLangugae(c.Language()).toUtf8()},
        {f::Country, c.Country().toLower().toUtf8()},
        {f::Ssl, AnyYesNoToCode(c.SupportSSL())},
        {f::Speed, number(c.MiniSpeed())},
        {f::Port, c.Port().toLower().toUtf8()},
        {f::Ping, number(c.MaxPing())},
        {f::Type, ProxyTypeToCode(c.ProxyType())},
        {f::Post, AnyYesNoToCode(c.SupportPostGet())},
        {f::Uptime, number(c.MiniUptime())},
        {f::UptimeHours, number(c.MiniUptimeHr())},
        {f::Interval, number(c.TimeInteval())},
    };
}

TRequest RequestFor(const TProgramConfig &Config, const QString &ServiceUrl) {
    TRequest r;
    if (Config.VIP()) {
        r.Service = true;
        r.Url = ServiceUrl + QString::fromStdString(serviceapi::IndexRequest(serviceapi::ListKey));
        r.Fields = ServiceFields(Config);
        return r;
    }
    r.NoDuplicates = Config.ProxyList().NoDuplicates();
    r.Url = Config.CustomURL().trimmed();
    const QUrl url(r.Url, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (r.Url.isEmpty())
        r.Invalid = QStringLiteral("no custom URL is set");
    else if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        r.Invalid = QStringLiteral("the custom URL '%1' is not an http or https address").arg(r.Url);
    else if (url.host().isEmpty())
        r.Invalid = QStringLiteral("the custom URL '%1' names no host").arg(r.Url);
    return r;
}

TAnswer Fetch(const TRequest &Request, const std::atomic<bool> *Abort) {
    TAnswer a;
    if (!Request.Invalid.isEmpty()) {
        a.Error = Request.Invalid;
        return a;
    }
    platform::THttpRequest http;
    http.Url = Request.Url.toStdString();
    for (const auto &[name, value] : Request.Fields) http.Form.emplace_back(name.toStdString(), value.toStdString());
    http.ConnectTimeoutMs = Request.ConnectTimeoutMs;
    http.TotalTimeoutMs = Request.TotalTimeoutMs;
    http.MaxBytes = Request.BodyLimit;
    http.Abort = Abort;
    // A custom page is read while it arrives: no copy of it is kept, and the reading overlaps
    // the transfer.
    std::shared_ptr<TProxyCollection> entries;
    std::optional<TPlainTextReader> reader;
    std::string readError;
    if (!Request.Service) {
        entries = std::make_shared<TProxyCollection>();
        entries->SetNoDuplicates(Request.NoDuplicates);
        reader.emplace(*entries, nullptr);
        http.OnData = [&](const char *data, std::size_t size) {
            try {
                reader->Feed(QByteArrayView(data, qsizetype(size)));
                return true;
            } catch (const std::exception &e) {
                readError = e.what();
                return false;
            }
        };
    }
    platform::THttpResponse answer = platform::HttpPerform(http);
    if (answer.Ok() && reader) {
        try {
            reader->Finish();
        } catch (const std::exception &e) {
            readError = e.what();
            answer.Kind = platform::THttpError::Stopped;
        }
    }
    if (answer.Ok()) {
        a.Ok = true;
        a.Body = std::move(answer.Body);
        a.Entries = std::move(entries);
    } else if (answer.Kind == platform::THttpError::TooLarge) {
        a.Error = QStringLiteral("the answer is larger than %1 MiB").arg(Request.BodyLimit >> 20);
    } else if (answer.Kind == platform::THttpError::Stopped && !readError.empty()) {
        a.Error = QStringLiteral("the page could not be read: %1").arg(QString::fromStdString(readError));
    } else {
        a.Error = QString::fromStdString(answer.Error);
    }
    return a;
}

void ReadAnswer(TProxyCollection &List, const TRequest &Request, const TAnswer &Answer, const TProxtData *Active) {
    if (!Request.Service) {
        TProxyCollection none;
        List.TakeEntries(Answer.Entries ? *Answer.Entries : none, Active);
        return;
    }
    const std::string_view body = Answer.Body;
    const TInflated text = InflateZlib(body, kMaxAnswer);
    List.ParseTextVIP(QByteArrayView(text.View().data(), qsizetype(text.Size)), Active);
}

}  // namespace listdownload
