#pragma once
// The coroutine type of the check engine: a check is written as straight-line code that
// co_awaits its transfers and its steps on the manager's thread, while one engine thread
// drives thousands of such checks. A task starts when it is awaited (or Start()ed) and hands
// its exceptions to whoever awaits it.
#include <coroutine>
#include <exception>
#include <utility>

class TCheckTask {
public:
    struct promise_type {
        std::coroutine_handle<> Continuation;
        std::exception_ptr Error;
        TCheckTask get_return_object() { return TCheckTask(Handle::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct TFinal {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> H) noexcept {
                const std::coroutine_handle<> next = H.promise().Continuation;
                return next ? next : std::noop_coroutine();
            }
            void await_resume() noexcept {}
        };
        TFinal final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { Error = std::current_exception(); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    TCheckTask() = default;
    TCheckTask(TCheckTask &&Other) noexcept : FHandle(std::exchange(Other.FHandle, nullptr)) {}
    TCheckTask &operator=(TCheckTask &&Other) noexcept {
        if (this != &Other) {
            if (FHandle) FHandle.destroy();
            FHandle = std::exchange(Other.FHandle, nullptr);
        }
        return *this;
    }
    ~TCheckTask() {
        if (FHandle) FHandle.destroy();
    }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> Caller) noexcept {
        FHandle.promise().Continuation = Caller;
        return FHandle;
    }
    void await_resume() {
        if (FHandle.promise().Error) std::rethrow_exception(FHandle.promise().Error);
    }

    // Runs a top-level task up to its first suspension.
    void Start() { FHandle.resume(); }
    bool Done() const { return !FHandle || FHandle.done(); }

private:
    explicit TCheckTask(Handle H) : FHandle(H) {}
    Handle FHandle;
};
