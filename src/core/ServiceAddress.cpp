#include "core/ServiceAddress.h"

#include "BuildInfo.h"
#include "core/ServiceApi.h"

QString ServiceUrl() {
    QString url = qEnvironmentVariable("VANTRELL_SERVICE_URL").trimmed();
    if (url.isEmpty()) url = QStringLiteral(VT_SERVICE_URL);
    while (url.endsWith(QLatin1Char('/'))) url.chop(1);
    return url;
}

QString FaqUrl() {
    return ServiceUrl() + QString::fromUtf8(serviceapi::FaqPath.data(), qsizetype(serviceapi::FaqPath.size()));
}
