#pragma once
// A token bucket per client address: Rate requests a second on average, bursts up to Burst.
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace service {

class TRateLimit {
public:
    // rate 0 switches the limit off.
    TRateLimit(double rate, double burst) : FRate(rate), FBurst(burst < 1 ? 1 : burst) {}
    bool Enabled() const { return FRate > 0; }
    // True when the address may make one more request now (and takes its token).
    bool Allow(const std::string &address);

private:
    using TClock = std::chrono::steady_clock;
    struct TBucket {
        double Tokens;
        TClock::time_point Last;
    };
    double FRate, FBurst;
    std::mutex FLock;
    std::unordered_map<std::string, TBucket> FBuckets;
};

}  // namespace service
