#pragma once

// The one way to run a blocking call off the interface thread: the work runs on a worker
// thread of Qt's global pool, and its result is delivered on the thread of a context object,
// unless that object has gone by then (its result is then dropped). The pool is waited for
// when the application ends, so long work takes an abort flag of its own.

#include <openssl/crypto.h>

#include <QCoreApplication>
#include <QMutex>
#include <QObject>
#include <QThreadPool>
#include <memory>
#include <type_traits>
#include <utility>

namespace background {

namespace detail {
// Whether the context still lives: cleared under the lock when it is destroyed, so a worker
// that holds the lock may still post to it (~QObject drops events posted before it ends).
struct TContextLink {
    QMutex Lock;
    QObject *Context = nullptr;
    QMetaObject::Connection Watch;
};
}  // namespace detail

// Runs `work()` on a worker thread, then `deliver(result)` (or `deliver()` for work that
// returns nothing) on `context`'s thread, if `context` still exists.
template <class Work, class Deliver>
void Run(QObject *context, Work work, Deliver deliver) {
    auto link = std::make_shared<detail::TContextLink>();
    link->Context = context;
    link->Watch = QObject::connect(context, &QObject::destroyed, [link] {
        QMutexLocker lock(&link->Lock);
        link->Context = nullptr;
    });
    QThreadPool::globalInstance()->start([link, work = std::move(work), deliver = std::move(deliver)]() mutable {
        using TOut = std::invoke_result_t<Work &>;
        auto post = [&link](auto call) {
            QMutexLocker lock(&link->Lock);
            if (!link->Context) return;
            QMetaObject::invokeMethod(
                link->Context,
                [link, call = std::move(call)]() mutable {
                    QObject::disconnect(link->Watch);
                    call();
                },
                Qt::QueuedConnection);
        };
        // OpenSSL keeps state per thread (libcurl's random numbers, TLS) until the thread
        // ends, and the pool keeps its threads: the task frees what it made, so an idle
        // worker holds nothing and nothing is left over at exit.
        if constexpr (std::is_void_v<TOut>) {
            work();
            OPENSSL_thread_stop();
            post([deliver = std::move(deliver)]() mutable { deliver(); });
        } else {
            auto out = work();
            OPENSSL_thread_stop();
            post([deliver = std::move(deliver), out = std::move(out)]() mutable { deliver(std::move(out)); });
        }
    });
}

}  // namespace background
