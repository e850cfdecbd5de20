#pragma once

#include <QString>
#include <utility>

// The outcome of an operation that can fail: done, or failed with the reason in words, meant
// for the user or a log.
class [[nodiscard]] TResult {
public:
    TResult() = default;
    static TResult Done() { return {}; }
    static TResult Failed(QString Reason) {
        TResult r;
        r.FFailed = true;
        r.FReason = std::move(Reason);
        return r;
    }

    bool Ok() const { return !FFailed; }
    explicit operator bool() const { return Ok(); }
    // Empty when done.
    const QString &Reason() const { return FReason; }

private:
    bool FFailed = false;
    QString FReason;
};
