#pragma once

// One bounded GET for the program's own small requests (the update check, the country/port
// catalogue, the custom URL check): http and https only (redirects too), a time limit on the
// whole request, a cap on the body, error statuses failing. Blocking; call it off the main
// thread where the user would otherwise wait.

#include <QByteArray>
#include <QString>

struct TWebResult {
    bool Ok = false;
    QString Error;  // why it failed, when it did
    QByteArray Body;
};

// MaxBytes 0 only checks that the address answers: the body's first bytes end the request.
TWebResult WebGet(const QString &Url, int TimeoutSeconds, qint64 MaxBytes);
