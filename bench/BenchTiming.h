#pragma once
// Timing helpers of the benchmark programs.
#include <QElapsedTimer>
#include <algorithm>
#include <vector>

namespace bench {

// The middle value (the upper one of an even count); 0 for none.
inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Milliseconds since the timer started.
inline double Ms(const QElapsedTimer &t) {
    return double(t.nsecsElapsed()) / 1e6;
}

}  // namespace bench
