/*
 * Runs a list of named test cases one after another, prints a line for each and turns the number
 * of failures into the exit status. The check macros throw a TFailure with the source position,
 * which unwinds the case and is caught in the runner's loop. Cases should therefore check on the
 * thread that runs them, as an exception that leaves a std::thread ends the whole process.
 */
#pragma once

#include <cstdio>
#include <exception>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>

// A small test runner for the Windows programs, which run under Wine without Qt. Each case
// is a function; a failed check ends its case and the run goes on with the next one. The
// exit status is the number of failed cases.
namespace wintest {

// Not derived from std::exception, so a WT_THROWS for a standard type cannot mistake a failed
// check for the expected exception.
struct TFailure {
    std::string What;
};

struct TCase {
    const char *Name;
    std::function<void()> Run;
};

inline std::string Where(const char *file, int line) {
    return std::string(file) + ":" + std::to_string(line) + ": ";
}

// Both values need == with each other and << to a stream; for types without <<, such as vectors,
// compare inside WT_CHECK. The actual value goes first.
template <class A, class B>
void Equal(const A &a, const B &b, const char *as, const char *bs, const char *file, int line) {
    if (a == b) return;
    std::ostringstream out;
    out << Where(file, line) << as << " == " << bs << "\n    actual:   " << a << "\n    expected: " << b;
    throw TFailure{out.str()};
}

inline int Run(int argc, char **argv, std::initializer_list<TCase> cases) {
    // The first argument picks a single case by its exact name; without it they all run.
    const std::string only = argc > 1 ? argv[1] : "";
    int failed = 0, ran = 0;
    for (const TCase &c : cases) {
        if (!only.empty() && only != c.Name) continue;
        ++ran;
        try {
            c.Run();
            std::printf("PASS   %s\n", c.Name);
        } catch (const TFailure &f) {
            ++failed;
            std::printf("FAIL!  %s\n   %s\n", c.Name, f.What.c_str());
        } catch (const std::exception &e) {
            ++failed;
            std::printf("FAIL!  %s\n   unexpected exception: %s\n", c.Name, e.what());
        }
        // Flushed after each case, so the results so far are not lost if a later case crashes.
        std::fflush(stdout);
    }
    std::printf("%d of %d cases passed\n", ran - failed, ran);
    // A misspelled case name runs nothing, and that must not count as success.
    return ran == 0 ? 1 : failed;
}

}  // namespace wintest

// The do-while makes the macro one statement, so it can stand in an if with an else.
#define WT_CHECK(cond)                                                                             \
    do {                                                                                           \
        if (!(cond)) throw wintest::TFailure{wintest::Where(__FILE__, __LINE__) + "check " #cond}; \
    } while (0)
#define WT_EQUAL(a, b) wintest::Equal((a), (b), #a, #b, __FILE__, __LINE__)
// Exceptions of other types pass through to the runner. The failure is thrown after the try block,
// so the macro's own catch cannot swallow it.
#define WT_THROWS(type, expr)                                                                                      \
    do {                                                                                                           \
        bool thrown_ = false;                                                                                      \
        try {                                                                                                      \
            (void)(expr);                                                                                          \
        } catch (const type &) {                                                                                   \
            thrown_ = true;                                                                                        \
        }                                                                                                          \
        if (!thrown_) throw wintest::TFailure{wintest::Where(__FILE__, __LINE__) + #expr " did not throw " #type}; \
    } while (0)
