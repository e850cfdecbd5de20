#pragma once

#include <QString>
#include <exception>
#include <string>

// The program's exceptions. Every one carries a message text; what() gives it as UTF-8 so
// that code outside Qt can print it.
class Exception : public std::exception {
public:
    explicit Exception(const QString &Message = QString());
    const QString &Message() const { return FMessage; }
    const char *what() const noexcept override { return FWhat.c_str(); }

private:
    QString FMessage;
    std::string FWhat;
};

// Text that does not convert to what was asked (a number, an address), or an object copied
// into an object of an unrelated class ("Cannot assign a X to a Y").
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A position outside a list.
class EListError : public Exception {
public:
    using Exception::Exception;
};

// Expected ends of a job, as opposed to faults.
class EUserException : public Exception {
public:
    using Exception::Exception;
};

// A worker found that it has been asked to stop.
class EAbortByUser : public EUserException {
public:
    EAbortByUser() : EUserException(QString()) {}
};

// A worker found no more work.
class EJobFinished : public EUserException {
public:
    EJobFinished() : EUserException(QStringLiteral("Opration finished")) {}
};

// Base of the test manager's error for a job that is already running.
class EThreadsRunning : public Exception {
public:
    using Exception::Exception;
};
