/*
 * Keeps a token bucket per address, refilled from the time elapsed at each call rather than by a
 * timer; one mutex guards the map.
 */
#include "RateLimit.h"

#include <algorithm>

namespace service {

namespace {
constexpr size_t kMaxAddresses = 100000;
}

bool TRateLimit::Allow(const std::string &address) {
    if (FRate <= 0) return true;
    auto now = TClock::now();
    std::lock_guard<std::mutex> g(FLock);
    if (FBuckets.size() >= kMaxAddresses) {
        // Forget the addresses whose buckets have filled up again: they lose nothing.
        for (auto it = FBuckets.begin(); it != FBuckets.end();) {
            double t = it->second.Tokens + std::chrono::duration<double>(now - it->second.Last).count() * FRate;
            it = t >= FBurst ? FBuckets.erase(it) : ++it;
        }
        if (FBuckets.size() >= kMaxAddresses) FBuckets.clear();
    }
    auto [it, fresh] = FBuckets.try_emplace(address, TBucket{FBurst, now});
    TBucket &b = it->second;
    if (!fresh) {
        b.Tokens = std::min(FBurst, b.Tokens + std::chrono::duration<double>(now - b.Last).count() * FRate);
        b.Last = now;
    }
    // At rate 2, an address holding 0.4 tokens is refused; half a second later it has 1.4 and
    // passes.
    if (b.Tokens < 1) return false;
    b.Tokens -= 1;
    return true;
}

}  // namespace service
