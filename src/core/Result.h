#pragma once

#include <QString>
#include <optional>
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

// The value of an operation that can fail, or the reason it failed.
template <typename T>
class [[nodiscard]] TExpected {
public:
    TExpected(T Value) : FValue(std::move(Value)) {}
    static TExpected Failed(QString Reason) { return TExpected(std::move(Reason), 0); }

    bool Ok() const { return FValue.has_value(); }
    explicit operator bool() const { return Ok(); }
    // Empty when done.
    const QString &Reason() const { return FReason; }
    const T &operator*() const { return *FValue; }
    T &operator*() { return *FValue; }
    const T *operator->() const { return &*FValue; }
    T *operator->() { return &*FValue; }

private:
    TExpected(QString Reason, int) : FReason(std::move(Reason)) {}

    std::optional<T> FValue;
    QString FReason;
};
