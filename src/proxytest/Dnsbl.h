#pragma once
// Bot-net look-ups in DNS block lists, through c-ares: "is 1.2.3.4 listed in zone Z" is an A
// query for 4.3.2.1.Z. An answer in 127.0.0.0/8 lists the address, except answers in
// 127.255.255.0/24: there the lists put their error codes ("query refused", "public
// resolver", "too many queries"), which say nothing about the address. Such an answer is an
// error, is not cached, and the address counts as not listed. A zone that does not answer in
// time counts as not listing it.
//
// Queries go to the system's name servers (all of them, with c-ares' retries and its TCP
// fallback for truncated answers), or to the servers given. Look-ups run on the client's own
// thread, so callers on an event loop wait for nothing.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

class TDnsblClient {
public:
    using TClock = std::chrono::steady_clock;
    enum TVerdict { dvNotListed, dvListed, dvError };
    using TDone = std::function<void(TVerdict)>;

    // Servers: empty for the system's, else "ADDR[:PORT]" (IPv4), several joined by commas.
    // Timeout bounds one look-up, all zones and retries included.
    TDnsblClient(std::vector<std::string> Zones, const std::string &Servers, std::chrono::milliseconds Timeout,
                 std::chrono::seconds CacheFor);
    ~TDnsblClient();
    TDnsblClient(const TDnsblClient &) = delete;
    TDnsblClient &operator=(const TDnsblClient &) = delete;

    // Empty when the resolver could be set up; why not otherwise (every look-up then errs).
    const std::string &SetupError() const { return FSetupError; }

    // "ADDR[:PORT]" with an IPv4 address and a port of 1 to 65535.
    static bool ValidServer(const std::string &Server);
    // Letters, digits, hyphens and dots, no empty label.
    static bool ValidZone(const std::string &Zone);
    // The verdict for one answer address of a zone (host order).
    static TVerdict AnswerVerdict(unsigned Address);

    const std::vector<std::string> &Zones() const { return FZones; }

    // Done runs once, on the client's thread (or at once, from the cache or for an address
    // that is not IPv4: such addresses are never listed). Listed when one zone lists it.
    void Lookup(const std::string &Ipv4, TDone Done);
    // The same, waiting for the verdict.
    TVerdict Query(const std::string &Ipv4);
    bool Listed(const std::string &Ipv4) { return Query(Ipv4) == dvListed; }

private:
    struct TPending;
    void Loop();
    void Finish(TPending *P);
    void RunReady(std::unique_lock<std::mutex> &Lock);
    static void OnAnswer(void *Arg, int Status, int Timeouts, unsigned char *Answer, int Length);

    std::vector<std::string> FZones;
    std::chrono::milliseconds FTimeout;
    std::chrono::seconds FCacheFor;
    std::string FSetupError;

    void *FChannel = nullptr;  // ares_channel, used under FLock only
    int FWake[2] = {-1, -1};
    bool FStop = false;
    std::mutex FLock;
    std::list<TPending> FPending;
    std::vector<std::pair<TDone, TVerdict>> FReady;  // finished look-ups whose callbacks are due

    struct TCached {
        bool Listed;
        TClock::time_point Expires;
    };
    std::unordered_map<std::string, TCached> FCache;  // under FLock
    std::thread FThread;
};
