#include "common/ProxyList.h"

#include <QHash>
#include <QIODevice>
#include <QLocale>
#include <QSet>
#include <QStringDecoder>
#include <array>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/CountryDatabase.h"
#include "common/EntryTexts.h"
#include "common/MyExceptions.h"
#include "common/ProxyText.h"
#include "platform/LargeMemory.h"
#include "platform/Prefetch.h"
#include "platform/Processors.h"

namespace {

// The duplicate rule (same IP text, same port) through a hash of what the list holds, so a
// reading of many addresses stays linear. An address written as four groups of one to three
// digits (what the plain-text reader finds) and a port below 2^20 pack into one 64-bit key
// with nothing lost (each group's exact text, leading zeros included, is one of 1110 values);
// any other IP text goes to an ordinary set of (text, port).
struct TAddressKey {
    QString IP;
    std::int32_t Port = 0;
    bool operator==(const TAddressKey &o) const { return Port == o.Port && IP == o.IP; }
};
// QSet finds this overload through the key's namespace. It must hash just what operator==
// compares, or equal addresses could land in different buckets.
size_t qHash(const TAddressKey &key, size_t seed = 0) {
    return qHashMulti(seed, key.IP, key.Port);
}

bool PackKey(std::uint64_t packedIp, std::int32_t port, std::uint64_t &key) {
    if (port < 0 || port >= (1 << 20)) return false;
    key = packedIp << 20 | std::uint64_t(port);
    return true;
}

bool PackAddress(std::string_view ip, std::int32_t port, std::uint64_t &key) {
    std::uint64_t packed = 0;
    size_t i = 0;
    for (int group = 0; group < 4; ++group) {
        unsigned value = 0, length = 0;
        while (i < ip.size() && ip[i] >= '0' && ip[i] <= '9' && length < 4)
            value = value * 10 + unsigned(ip[i++] - '0'), ++length;
        if (length == 0 || length > 3) return false;
        if (group < 3) {
            if (i >= ip.size() || ip[i] != '.') return false;
            ++i;
        }
        const unsigned code = length == 1 ? value : (length == 2 ? 10 + value : 110 + value);
        packed = packed << 11 | code;
    }
    return i == ip.size() && PackKey(packed, port, key);
}

// Between an address and its port: HTML tags ("<" to the next ">") and blanks only, at least
// one tag. Such a run normalises to one blank, so it reads as "address:port".
bool TagsAndBlanks(std::string_view gap) {
    bool tag = false;
    for (size_t i = 0; i < gap.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(gap[i]);
        if (c >= 1 && c <= 32) continue;
        if (c != '<') return false;
        const size_t close = gap.find('>', i + 1);
        if (close == std::string_view::npos) return false;
        i = close;
        tag = true;
    }
    return tag;
}

class TAddressIndex {
public:
    TAddressIndex(bool enabled, const TProxyCollection &list) : FEnabled(enabled) {
        if (!FEnabled) return;
        for (int i = 0; i < list.Count(); ++i) {
            const TProxtData *e = list.Items(i);
            std::string_view ip;
            if (e->IPAscii(ip))
                Insert(ip, e->Port());
            else
                Insert(e->IP(), e->Port());
        }
    }
    bool Enabled() const { return FEnabled; }
    // Adds a packed address; false when it is there already.
    bool InsertNew(std::uint64_t key) { return InsertKey(key); }
    // Asks for the slot where the key would go, ahead of InsertNew.
    void Prefetch(std::uint64_t key) const {
        if (FSlots) VT_PREFETCH(&FSlots[Slot(key + 1)]);
    }
    bool IsDuplicate(std::string_view ip, std::int32_t port) const {
        if (!FEnabled) return false;
        std::uint64_t key;
        if (PackAddress(ip, port, key)) return ContainsKey(key);
        return FOthers.contains(TAddressKey{QString::fromLatin1(ip.data(), qsizetype(ip.size())), port});
    }
    bool IsDuplicate(const QString &ip, std::int32_t port) const {
        if (!FEnabled) return false;
        std::uint64_t key;
        if (PackText(ip, port, key)) return ContainsKey(key);
        return FOthers.contains(TAddressKey{ip, port});
    }
    void Insert(std::string_view ip, std::int32_t port) {
        if (!FEnabled) return;
        std::uint64_t key;
        if (PackAddress(ip, port, key))
            InsertKey(key);
        else
            FOthers.insert(TAddressKey{QString::fromLatin1(ip.data(), qsizetype(ip.size())), port});
    }
    void Insert(const QString &ip, std::int32_t port) {
        if (!FEnabled) return;
        std::uint64_t key;
        if (PackText(ip, port, key))
            InsertKey(key);
        else
            FOthers.insert(TAddressKey{ip, port});
    }

private:
    static bool PackText(const QString &ip, std::int32_t port, std::uint64_t &key) {
        if (ip.size() > 15) return false;
        char bytes[15];
        for (qsizetype i = 0; i < ip.size(); ++i) {
            if (ip[i].unicode() > 127) return false;
            bytes[i] = char(ip[i].unicode());
        }
        return PackAddress(std::string_view(bytes, size_t(ip.size())), port, key);
    }
    // Open addressing over key + 1, so that 0 marks a free slot. The slot is the top bits of
    // the hash, so a table twice the size keeps the order of the slots: growing walks both
    // tables from start to end.
    size_t Slot(std::uint64_t stored) const { return size_t((stored * 0x9E3779B97F4A7C15ull) >> FShift); }
    bool ContainsKey(std::uint64_t key) const {
        if (!FSlots) return false;
        const std::uint64_t stored = key + 1;
        const size_t mask = FSize - 1;
        for (size_t i = Slot(stored);; i = (i + 1) & mask) {
            if (FSlots[i] == stored) return true;
            if (FSlots[i] == 0) return false;
        }
    }
    bool InsertKey(std::uint64_t key) {
        if ((FUsed + 1) * 4 > FSize * 3) Grow();
        const std::uint64_t stored = key + 1;
        const size_t mask = FSize - 1;
        for (size_t i = Slot(stored);; i = (i + 1) & mask) {
            if (FSlots[i] == stored) return false;
            if (FSlots[i] == 0) {
                FSlots[i] = stored;
                ++FUsed;
                return true;
            }
        }
    }
    void Grow() {
        // Four times the size, or all that the block of large memory holds: a reading of many
        // addresses moves each key about a third of a time instead of once.
        size_t size = FSize ? FSize * 4 : 1024;
        while (platform::LargeSize(size * sizeof(std::uint64_t)) >= 2 * size * sizeof(std::uint64_t)) size *= 2;
        platform::TLargeBlock block(size * sizeof(std::uint64_t));
        auto *slots = static_cast<std::uint64_t *>(block.Data());
        const size_t mask = size - 1;
        const int shift = 64 - std::countr_zero(size);
        for (size_t k = 0; k < FSize; ++k) {
            const std::uint64_t stored = FSlots[k];
            if (!stored) continue;
            size_t i = size_t((stored * 0x9E3779B97F4A7C15ull) >> shift);
            while (slots[i]) i = (i + 1) & mask;
            slots[i] = stored;
        }
        FBlock = std::move(block);
        FSlots = slots;
        FSize = size;
        FShift = shift;
    }

    bool FEnabled;
    platform::TLargeBlock FBlock;
    std::uint64_t *FSlots = nullptr;
    size_t FSize = 0;
    int FShift = 64;
    size_t FUsed = 0;
    QSet<TAddressKey> FOthers;
};

// The length does not change, so a position found in the lowered text is valid in the original.
// The error answer's tag is cut out that way.
QString AsciiLower(QString text) {
    for (QChar &c : text)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + ('a' - 'A'));
    return text;
}

// "error" in any mix of ASCII upper and lower case.
bool ContainsErrorWord(QStringView text) {
    static constexpr char16_t word[] = u"error";
    for (qsizetype i = 0; i + 5 <= text.size(); ++i) {
        qsizetype k = 0;
        while (k < 5) {
            char16_t c = text[i + k].unicode();
            if (c >= u'A' && c <= u'Z') c = char16_t(c + (u'a' - u'A'));
            if (c != word[k]) break;
            ++k;
        }
        if (k == 5) return true;
    }
    return false;
}

// Blanks are the codes 1..32, line breaks included.
QString TrimBlanks(QStringView text) {
    // A text of nothing but blanks moves start up to end, and the result is empty.
    qsizetype start = 0, end = text.size();
    while (start < end && text[start].unicode() <= 32) ++start;
    while (end > start && text[end - 1].unicode() <= 32) --end;
    return text.sliced(start, end - start).toString();
}

}  // namespace

// ---- TProxtData ---------------------------------------------------------------------------

namespace {

// Fixed-size blocks carved from 2 MiB slabs of large memory; freed blocks are reused, slabs
// stay for the program's life.
class TEntryPool {
public:
    // The entry size is rounded up to a multiple of the strictest ordinary alignment, so that
    // blocks cut one after another stay aligned. With an alignment of 16, a size of 100 would
    // become 115 / 16 * 16 = 112.
    static constexpr std::size_t kBlock =
        (sizeof(TProxtData) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

    void *Allocate() {
        TSpin lock(FSpin);
        if (FFree) {
            TFree *block = FFree;
            FFree = block->Next;
            return block;
        }
        if (std::size_t(FLimit - FCursor) < kBlock) {
            FCursor = static_cast<char *>(platform::LargeAllocate(kSlab));
            FLimit = FCursor + kSlab;
        }
        void *block = FCursor;
        FCursor += kBlock;
        return block;
    }
    void Free(void *block) {
        TSpin lock(FSpin);
        auto *node = static_cast<TFree *>(block);
        node->Next = FFree;
        FFree = node;
    }

private:
    static constexpr std::size_t kSlab = std::size_t(2) << 20;
    // Taken for every entry made and freed, and held for a few instructions (a new slab
    // aside): a spin lock costs half what a mutex does there.
    struct TSpin {
        explicit TSpin(std::atomic_flag &f) : F(f) {
            while (F.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
        }
        ~TSpin() { F.clear(std::memory_order_release); }
        std::atomic_flag &F;
    };
    std::atomic_flag FSpin = ATOMIC_FLAG_INIT;
    struct TFree {
        TFree *Next;
    };
    TFree *FFree = nullptr;
    char *FCursor = nullptr;  // the unused rest of the newest slab
    char *FLimit = nullptr;
};

TEntryPool &EntryPool() {
    // Never destroyed: entries of lists that outlive static destruction must stay valid.
    static auto *pool = new TEntryPool;
    return *pool;
}

}  // namespace

// Size is that of the complete object. A subclass too big for a block goes to the ordinary heap,
// and operator delete must reach the same decision from the same size; the virtual destructor is
// what makes the size it receives the real one.
void *TProxtData::operator new(std::size_t Size) {
    if (Size > TEntryPool::kBlock) return ::operator new(Size);
    return EntryPool().Allocate();
}

void TProxtData::operator delete(void *Block, std::size_t Size) {
    if (Size > TEntryPool::kBlock)
        ::operator delete(Block);
    else
        EntryPool().Free(Block);
}

TProxtData::~TProxtData() {
    DropCountry();
    DropIP();
}

// ---- Countries of entries ------------------------------------------------------------------

const TEntryCountry *TEntryCountry::Shared(const QString &Name, const QString &Code) {
    static std::mutex lock;
    // Never destroyed: entries of lists that outlive static destruction still point here.
    static auto *records = new QHash<QPair<QString, QString>, const TEntryCountry *>;
    std::lock_guard<std::mutex> hold(lock);
    const TEntryCountry *&record = (*records)[qMakePair(Name, Code)];
    if (!record) record = new TEntryCountry{Name, Code};
    return record;
}

const TEntryCountry &TProxtData::NoCountry() {
    static const auto *none = new TEntryCountry;
    return *none;
}

TEntryCountry &TProxtData::OwnCountry() {
    if (!FOwnsCountry) {
        FCountry = FCountry ? new TEntryCountry(*FCountry) : new TEntryCountry;
        FOwnsCountry = true;
    }
    return const_cast<TEntryCountry &>(*FCountry);
}

void TProxtData::SetCountry(const QString &Value) {
    // An equal text changes nothing, and a shared record stays shared.
    const QString &now = Country();
    if (Value.isNull() == now.isNull() && Value == now) return;
    OwnCountry().Name = Value;
}

void TProxtData::SetCountryCode(const QString &Value) {
    const QString &now = CountryCode();
    if (Value.isNull() == now.isNull() && Value == now) return;
    OwnCountry().Code = Value;
}

void TProxtData::ShareCountry(const TEntryCountry *Shared) {
    DropCountry();
    FCountry = Shared;
}

// ---- Addresses of entries ------------------------------------------------------------------

void TProxtData::SetOtherIP(QString Value) {
    QString *other = new QString(std::move(Value));
    DropIP();
    std::memcpy(FIPBytes, &other, sizeof other);
    FIPLength = kIPOther;
}

QString TProxtData::IP() const {
    if (FIPLength == kIPOther) return *OtherIP();
    if (FIPLength == 0) return QString();
    return QString::fromLatin1(FIPBytes, FIPLength);
}

void TProxtData::SetIP(const QString &Value) {
    if (Value.size() <= qsizetype(sizeof FIPBytes)) {
        char bytes[sizeof FIPBytes];
        bool ascii = true;
        for (qsizetype i = 0; i < Value.size() && ascii; ++i) {
            ascii = Value[i].unicode() < 128;
            bytes[i] = char(Value[i].unicode());
        }
        if (ascii) {
            DropIP();
            std::memcpy(FIPBytes, bytes, size_t(Value.size()));
            FIPLength = std::uint8_t(Value.size());
            return;
        }
    }
    SetOtherIP(Value);
}

namespace {

// Up to 15 bytes at once, as two words that may overlap (a reading of a large page sets
// hundreds of thousands of addresses).
template <class T>
T Word(const char *at) {
    T w;
    std::memcpy(&w, at, sizeof w);
    return w;
}
bool AsciiBytes(const char *at, size_t n) {
    if (n >= 8) return ((Word<std::uint64_t>(at) | Word<std::uint64_t>(at + n - 8)) & 0x8080808080808080ull) == 0;
    if (n >= 4) return ((Word<std::uint32_t>(at) | Word<std::uint32_t>(at + n - 4)) & 0x80808080u) == 0;
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(at[i]) >= 128) return false;
    return true;
}
void CopyBytes(char *to, const char *from, size_t n) {
    if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
        for (size_t i = 0; i < n; ++i) to[i] = from[i];
    }
}

}  // namespace

void TProxtData::SetIPLatin1(std::string_view Value) {
    if (Value.size() <= sizeof FIPBytes && AsciiBytes(Value.data(), Value.size())) {
        DropIP();
        CopyBytes(FIPBytes, Value.data(), Value.size());
        FIPLength = std::uint8_t(Value.size());
    } else {
        SetOtherIP(QString::fromLatin1(Value.data(), qsizetype(Value.size())));
    }
}

// Clearing the flag also forgets the results: verdicts become unknown, and speed and ping become
// -1, which the texts show as "-" and the proxy filter lets pass. Country, address and rank stay.
// Setting the flag touches nothing else.
void TProxtData::SetTested(bool Value) {
    Set(FTested, Value);
    if (Value) return;
    SetAlive(tsUnknown);
    SetTranparent(tsUnknown);
    SetAnonymous(tsUnknown);
    SetElite(tsUnknown);
    SetBotnet(tsUnknown);
    SetHttpGet(tsUnknown);
    SetHttpPost(tsUnknown);
    SetHttpsGet(tsUnknown);
    SetHttpsPost(tsUnknown);
    SetSpeed(-1);
    SetPing(-1);
}

void TProxtData::Assign(const TPersistent &Source) {
    const auto *source = dynamic_cast<const TProxtData *>(&Source);
    if (!source) AssignError(Source);
    if (source == this) return;
    if (source->FOwnsCountry) {
        SetCountry(source->Country());
        SetCountryCode(source->CountryCode());
    } else {
        ShareCountry(source->FCountry);  // the same texts, without a copy
    }
    SetRank(source->Rank());
    SetIP(source->IP());
    SetPort(source->Port());
    SetAlive(source->Alive());
    SetTranparent(source->Tranparent());
    SetAnonymous(source->Anonymous());
    SetElite(source->Elite());
    SetBotnet(source->Botnet());
    SetHttpGet(source->HttpGet());
    SetHttpPost(source->HttpPost());
    SetHttpsGet(source->HttpsGet());
    SetHttpsPost(source->HttpsPost());
    SetSpeed(source->Speed());
    SetPing(source->Ping());
    SetTested(source->Tested());
}

bool TProxtData::DataCompleat() const {
    return Alive() != tsUnknown && Tranparent() != tsUnknown && Anonymous() != tsUnknown && Elite() != tsUnknown &&
           Botnet() != tsUnknown && HttpGet() != tsUnknown && HttpPost() != tsUnknown && HttpsGet() != tsUnknown;
}

QString TProxtData::AsString() const {
    // Without an address the text is empty, rather than a lone ":" and port.
    if (FIPLength == 0) return QString();
    return IP() + QLatin1Char(':') + QString::number(FPort);
}

QString TProxtData::TypeText(const QString &Transparent, const QString &Anonymous_, const QString &Elite_) const {
    QString result;
    // Later lines override earlier ones, so the strongest verdict names the type: an entry that is
    // both anonymous and elite gives Elite_. If none is tsTrue the result is "-".
    if (Tranparent() == tsTrue) result = Transparent;
    if (Anonymous() == tsTrue) result = Anonymous_;
    if (Elite() == tsTrue) result = Elite_;
    if (result.isEmpty()) result = QStringLiteral("-");
    return result;
}

QString TProxtData::TypeAsString() const {
    return TypeText(EntryText("sTransparent"), EntryText("sAnonymous"), EntryText("sElite"));
}

// The proxy filter matches against these fixed words and lets "-" pass, so changing them changes
// which entries a filter accepts.
QString TProxtData::TypeAsStringEng() const {
    return TypeText(QStringLiteral("transparent"), QStringLiteral("anonymous"), QStringLiteral("elite"));
}

QString TProxtData::SpeedAsString() const {
    const double speed = Speed();
    if (speed <= -1) return QStringLiteral("-");
    // Two decimals with "," between thousands; the decimal separator is always ".".
    const QString fixed = QString::number(speed / 1024.0, 'f', 2);
    // Values between -1 and 0 get this far and carry a sign, which must not count as a digit when
    // grouping.
    const qsizetype start = fixed.startsWith(QLatin1Char('-')) ? 1 : 0;
    qsizetype point = fixed.indexOf(QLatin1Char('.'));
    if (point < 0) point = fixed.size();
    QString result = fixed.left(start);
    for (qsizetype i = start; i < point; ++i) {
        // A comma goes where a multiple of three digits remains before the point. 1536000 / 1024
        // gives "1500.00": at i = 1 three digits remain, so the result is "1,500.00". Testing i >
        // start keeps "150.00" from beginning with a comma.
        if (i > start && (point - i) % 3 == 0) result += QLatin1Char(',');
        result += fixed[i];
    }
    result += QStringView(fixed).mid(point);
    return result;
}

QString TProxtData::PingAsString() const {
    const double ping = Ping();
    if (ping <= -1) return QStringLiteral("-");
    return QString::number(ping, 'g', 15);
}

void TProxtData::MakeRank(double /*MaxSpeedPoints*/, double MaxPingPoints, double SpeedPerPoint, double PingPerPoint,
                          double MinSpeed, double MinPing) {
    double speedPoints = 0;
    // An unmeasured (-1) or zero value earns no points, and a step of 0 is skipped instead of
    // divided by. The ping below follows the same rule, except that it counts down from
    // MaxPingPoints as the ping grows.
    if (Speed() > 0 && SpeedPerPoint != 0) speedPoints = (Speed() - MinSpeed) / SpeedPerPoint;
    double pingPoints = 0;
    if (Ping() > 0 && PingPerPoint != 0) pingPoints = MaxPingPoints - (Ping() - MinPing) / PingPerPoint;
    const double postPoints = HttpPost() == tsTrue ? 10 : 0;
    const double httpsPoints = HttpsPost() == tsTrue ? 10 : 0;
    const double sum = speedPoints + pingPoints + postPoints + httpsPoints;
    // Truncation of a value outside the 64-bit range (or NaN) is undefined; such a sum can
    // only come from degenerate statistics, and ranks it as nothing.
    std::int64_t points = 0;
    if (std::isfinite(sum) && std::fabs(sum) < 9.0e18) points = static_cast<std::int64_t>(std::trunc(sum));
    // Integer division drops to a multiple of five, so ranks move in steps of 0.25. With 20 points
    // for speed, 36 for ping and 10 for HttpPost, the sum 66 becomes 65 and the rank 3.25.
    SetRank(static_cast<double>(points / 5 * 5) / 20.0);
}

// ---- TProxyCollection ---------------------------------------------------------------------

TProxyCollection::TProxyCollection() = default;

TProxyCollection::~TProxyCollection() {
    Clear();
    // The loader only reads built-in data and ends within milliseconds; its destructor waits.
    FCountryLoader.reset();
}

// CompareItems casts items to TProxtData without a check, so whatever is created here has to be
// one.
std::unique_ptr<TMyCollectionItem> TProxyCollection::CreateItem() const {
    return std::make_unique<TProxtData>();
}

// Does not look for duplicates; the readers ask their address index before calling it.
TProxtData *TProxyCollection::Add(const QString &Country, const QString &Code, double Rank, const QString &IP,
                                  std::int32_t Port) {
    TProxtData *entry = Add();
    entry->SetCountry(Country);
    entry->SetCountryCode(Code);
    entry->SetRank(Rank);
    entry->SetIP(IP);
    entry->SetPort(Port);
    return entry;
}

void TProxyCollection::Sort(TSortType SortType) {
    // Kept in a field because CompareItems has no parameter for it. A later plain Sort() uses the
    // same order again.
    FSortType = SortType;
    Sort();
}

int TProxyCollection::CompareItems(const TMyCollectionItem *Item1, const TMyCollectionItem *Item2) const {
    const auto *a = static_cast<const TProxtData *>(Item1);
    const auto *b = static_cast<const TProxtData *>(Item2);
    switch (FSortType) {
        case stCountry: {
            // Code units in order, so "Z..." sorts before "a...".
            const std::u16string_view x(reinterpret_cast<const char16_t *>(a->Country().utf16()), a->Country().size());
            const std::u16string_view y(reinterpret_cast<const char16_t *>(b->Country().utf16()), b->Country().size());
            const int c = x.compare(y);
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        case stPort:
            return a->Port() < b->Port() ? -1 : (a->Port() > b->Port() ? 1 : 0);
        case stRating:
            // Reversed against the other orders: the higher rank comes first.
            return a->Rank() > b->Rank() ? -1 : (a->Rank() < b->Rank() ? 1 : 0);
    }
    return 0;
}

void TProxyCollection::Assign(const TPersistent &Source) {
    TMyCollection::Assign(Source);
}

// ---- Readers ---------------------------------------------------------------------------------

void TProxyCollection::KeepActive(const TProxtData *Active) {
    if (!Active) {
        Clear();
        return;
    }
    // Copied before the list is emptied: the active entry may be one of ours.
    const QString country = Active->Country(), code = Active->CountryCode(), ip = Active->IP();
    const double rank = Active->Rank();
    const std::int32_t port = Active->Port();
    Clear();
    // Just these five values survive; test results start out fresh. If Active was one of this
    // list's entries, Clear has destroyed it, and the pointer must not be used from here on.
    Add(country, code, rank, ip, port);
}

void TProxyCollection::WaitForCountries() {
    // Made on the first call and kept, so later readings use the same database.
    if (!FCountryDatabase) {
        FCountryDatabase = std::make_shared<TCountryDatabase>();
        FCountryLoader = std::make_unique<TCountryDatabaseThread>(FCountryDatabase, QString());
    }
    // A millisecond at most: the interface does not notice.
    FCountryLoader->LoadNow();
}

void TProxyCollection::ParseStream(QIODevice &Stream, const TProxtData *Active) {
    TPlainTextReader reader(*this, Active);
    QByteArray piece(qsizetype(1) << 20, Qt::Uninitialized);
    for (qint64 n; (n = Stream.read(piece.data(), piece.size())) > 0;) reader.Feed(QByteArrayView(piece.data(), n));
    reader.Finish();
}

void TProxyCollection::ParseText(QByteArrayView Data, const TProxtData *Active) {
    TPlainTextReader reader(*this, Active);
    reader.Feed(Data);
    reader.Finish();
}

void TProxyCollection::TakeEntries(TProxyCollection &Source, const TProxtData *Active) {
    if (&Source == this) return;
    if (Active && FNoDuplicates) {
        // The first entry like the active one is the one a reader would have skipped.
        std::string_view ip;
        const bool ascii = Active->IPAscii(ip);
        const QString text = ascii ? QString() : Active->IP();
        for (int i = 0; i < Source.Count(); ++i) {
            const TProxtData *e = Source.Items(i);
            std::string_view other;
            if (e->Port() != Active->Port()) continue;
            if (ascii ? (e->IPAscii(other) && other == ip) : e->IP() == text) {
                Source.Delete(i);
                break;
            }
        }
    }
    KeepActive(Active);
    TakeItems(Source);
}

// ---- Plain-text reader ---------------------------------------------------------------------

namespace {

// An address found in the text and not yet looked at against the list: what its entry is
// made from.
struct TFoundAddress {
    // Worked out by the building stage: PackKey of the IP text and port (or kNotPacked), and
    // the IP's value, each group modulo 256, for the country.
    std::uint64_t Key;
    std::uint32_t Address;
    std::int32_t Port;
    char Ip[16];           // the IP text, and what followed it (or zeros) up to 16 bytes
    std::uint8_t Length;   // of the IP text; kDuplicate once the list is known to hold it
    std::uint8_t Dots[3];  // where in Ip
};
// No PackKey result: its top group's code would have to be 2047, and codes end at 1109.
constexpr std::uint64_t kNotPacked = ~std::uint64_t(0);
constexpr std::uint8_t kDuplicate = 0xFF;

}  // namespace

// The reading runs in two stages: the thread that feeds the text scans it for addresses, and
// a thread of the reader's own checks them against the list, looks up their countries and
// makes the entries, batch by batch in the order found. A text of fewer addresses than one
// batch is read on the feeding thread alone.
struct TPlainTextReader::TState {
    explicit TState(TProxyCollection &list) : List(list), Seen(list.NoDuplicates(), list) { Batch.reserve(kBatch); }
    ~TState();

    // Undecided bytes are scanned again joined with at least this many new ones.
    static constexpr qsizetype kJoin = 4096;
    // Addresses go to the building stage this many at a time, and at most kQueued batches
    // wait there; scanning waits beyond.
    static constexpr size_t kBatch = 4096;
    static constexpr size_t kQueued = 4;

    void FeedBytes(QByteArrayView Bytes);
    void FeedText(QByteArrayView Text, bool AtEnd);
    qsizetype Scan(QByteArrayView Text, bool AtEnd);
    void Found(QByteArrayView Text, const proxytext::TAddressRun &Run);
    // Hands the filled batch on. Last: it is the final one, and the building has ended when
    // this returns. Rethrows what stopped the building.
    void Hand(bool Last);
    void BuildLoop();
    void Build(std::vector<TFoundAddress> &Found);
    const TEntryCountry *SharedCountry(const TCountryInfo &Country);

    TProxyCollection &List;
    const TCountryDatabase *Countries = nullptr;
    bool Started = false;   // the encoding is known
    bool Finished = false;  // the text has ended
    QByteArray Head;        // the first bytes, while they may be the start of a byte-order mark
    std::optional<QStringDecoder> Decoder;
    // Bytes not decided yet (an address that may go on in the next piece); they are scanned
    // again once they have reached PendingGoal or more text has come.
    QByteArray Pending;
    qsizetype PendingGoal = 0;
    std::string Normalised, Scratch;
    std::vector<TFoundAddress> Batch;  // being filled
    bool Alone = false;                // no building thread could be started: build here

    // The building stage: the list and Seen are its own while it runs. Kept apart from what
    // the scanning writes, so that the two threads do not share cache lines.
    alignas(64) TAddressIndex Seen;
    std::array<const TEntryCountry *, 256> CountryRecords{};  // by country index, once asked for
    alignas(64) std::thread Builder;
    std::mutex Lock;
    std::condition_variable Work, Room;  // a batch is queued (or the end has come) / one is done
    std::deque<std::vector<TFoundAddress>> Queue;
    std::vector<std::vector<TFoundAddress>> Spare;  // done batches, for reuse
    bool Closed = false;                            // no more batches will come
    std::exception_ptr Error;                       // what stopped the building
};

TPlainTextReader::TState::~TState() {
    if (!Builder.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(Lock);
        Closed = true;
        Queue.clear();
    }
    Work.notify_one();
    Builder.join();
}

void TPlainTextReader::TState::Hand(bool Last) {
    if (!Builder.joinable() && !Last && !Alone) {
        try {
            const int processor = platform::CurrentProcessor();
            Builder = std::thread([this, processor] {
                // Beside the scanning, not in turns with it.
                platform::LeaveProcessor(processor);
                BuildLoop();
            });
        } catch (const std::system_error &) {
            Alone = true;
        }
    }
    if (!Builder.joinable()) {
        Build(Batch);
        Batch.clear();
        return;
    }
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(Lock);
        Room.wait(lock, [&] { return Queue.size() < kQueued || Error; });
        error = Error;
        if (!error) {
            Queue.push_back(std::move(Batch));
            Batch = {};
            if (!Spare.empty()) {
                Batch = std::move(Spare.back());
                Spare.pop_back();
            }
        }
        Closed = Last;
    }
    Work.notify_one();
    if (Last) {
        Builder.join();
        error = Error;
    }
    if (error) std::rethrow_exception(error);
    Batch.reserve(kBatch);
}

void TPlainTextReader::TState::BuildLoop() {
    for (;;) {
        std::vector<TFoundAddress> found;
        {
            std::unique_lock<std::mutex> lock(Lock);
            Work.wait(lock, [&] { return !Queue.empty() || Closed; });
            if (Queue.empty()) return;
            found = std::move(Queue.front());
            Queue.pop_front();
        }
        bool failed = false;
        try {
            Build(found);
        } catch (...) {
            failed = true;
            std::lock_guard<std::mutex> lock(Lock);
            Error = std::current_exception();
            Queue.clear();
        }
        {
            std::lock_guard<std::mutex> lock(Lock);
            found.clear();
            Spare.push_back(std::move(found));
        }
        Room.notify_one();
        if (failed) return;
    }
}

TPlainTextReader::TPlainTextReader(TProxyCollection &List, const TProxtData *Active) {
    List.WaitForCountries();
    List.KeepActive(Active);
    F = std::make_unique<TState>(List);
    F->Countries = List.FCountryLoader->Loaded() ? List.FCountryDatabase.get() : nullptr;
}

TPlainTextReader::~TPlainTextReader() = default;

void TPlainTextReader::Feed(QByteArrayView Bytes) {
    if (F->Finished) return;
    try {
        F->FeedBytes(Bytes);
    } catch (...) {
        F->Finished = true;  // a reading stopped by an error reads no more
        throw;
    }
}

void TPlainTextReader::Finish() {
    if (F->Finished) return;
    F->Finished = true;
    F->FeedBytes({});
    F->Hand(true);
}

void TPlainTextReader::TState::FeedBytes(QByteArrayView Bytes) {
    if (!Started) {
        // A byte-order mark is at most three bytes; nothing is read before they are there.
        const qsizetype take = std::min(Bytes.size(), 3 - Head.size());
        Head.append(Bytes.first(take));
        Bytes = Bytes.sliced(take);
        if (Head.size() < 3 && !Finished) return;
        Started = true;
        const proxytext::TListEncoding encoding = proxytext::ListEncoding(Head);
        if (encoding.Convert) Decoder.emplace(*encoding.Convert);
        const QByteArray head = Head.sliced(encoding.Skip);
        Head.clear();
        FeedBytes(head);
    }
    if (Decoder) {
        const QString characters = (*Decoder)(Bytes);
        FeedText(characters.toUtf8(), Finished);
    } else {
        FeedText(Bytes, Finished);
    }
}

void TPlainTextReader::TState::FeedText(QByteArrayView Text, bool AtEnd) {
    while (!Pending.isEmpty()) {
        // The undecided bytes joined with as many new ones as they are long: each time the
        // same run is scanned again, the bytes scanned have doubled.
        const qsizetype old = Pending.size();
        const qsizetype take = std::min(Text.size(), std::max(old, kJoin));
        Pending.append(Text.first(take));
        const bool all = take == Text.size();
        if (all && !AtEnd && Pending.size() < PendingGoal) return;
        const qsizetype resume = Scan(Pending, AtEnd && all);
        if (resume >= old) {
            // Decided up to somewhere in the new bytes: go on in them, where they are.
            Text = Text.sliced(resume - old);
            Pending.clear();
            break;
        }
        Pending.remove(0, resume);
        PendingGoal = 2 * Pending.size();
        Text = Text.sliced(take);
        if (Text.isEmpty()) return;
    }
    const qsizetype resume = Scan(Text, AtEnd);
    if (resume < Text.size()) {
        Pending = Text.sliced(resume).toByteArray();
        PendingGoal = 2 * Pending.size();
    }
}

qsizetype TPlainTextReader::TState::Scan(QByteArrayView Text, bool AtEnd) {
    qsizetype from = 0, undecided = Text.size();
    proxytext::TAddressRun run;
    while (proxytext::FindAddress(Text, from, run, AtEnd ? nullptr : &undecided)) {
        from = run.End;
        Found(Text, run);
    }
    return undecided;
}

void TPlainTextReader::TState::Found(QByteArrayView Text, const proxytext::TAddressRun &Run) {
    const char *t = Text.data();
    int port = 0;
    const std::string_view gap(t + Run.GapStart, size_t(Run.GapEnd - Run.GapStart));
    if (gap == ":" || gap == "@" || gap == " " || gap == "\t" || gap == "  " || TagsAndBlanks(gap)) {
        // The common separators, and table cells, normalise to a single ":": the run is the
        // address, the separator and the port, as found.
        for (qsizetype i = Run.GapEnd; i < Run.End; ++i) port = port * 10 + (t[i] - '0');
    } else {
        proxytext::NormaliseAddress(Text.sliced(Run.Start, Run.End - Run.Start), Normalised);
        // A run that does not read as an address and a port (a word or a comma between
        // them) is passed over; the rest of the text still counts. When it reads, its
        // address is the run's own first characters (it ends at the first character that
        // is not a digit or a dot).
        std::string_view read;
        if (!proxytext::ReadAddress(Normalised, Scratch, read, port)) return;
    }
    TFoundAddress &found = Batch.emplace_back();
    found.Port = port;
    found.Length = std::uint8_t(Run.GapStart - Run.Start);
    for (int dot = 0; dot < 3; ++dot) found.Dots[dot] = std::uint8_t(Run.Dots[dot] - Run.Start);
    if (Run.Start + qsizetype(sizeof found.Ip) <= Text.size()) {
        std::memcpy(found.Ip, t + Run.Start, sizeof found.Ip);
    } else {
        std::memset(found.Ip, 0, sizeof found.Ip);
        std::memcpy(found.Ip, t + Run.Start, found.Length);
    }
    if (Batch.size() == kBatch) Hand(false);
}

namespace {

// The four groups of one to three digits of a found address: each one's exact text as a code
// for the duplicate test, and its value modulo 256 for the country.
void PackFound(TFoundAddress &Found) {
    std::uint64_t packedIp = 0;
    std::uint32_t address = 0;
    const unsigned ends[4] = {Found.Dots[0], Found.Dots[1], Found.Dots[2], Found.Length};
    // By a group's length (1 to 3): the weights of its first three digits, and what its code
    // adds to its value. No group starts past byte 12 of the 16 of Ip, so reading three is
    // safe.
    static constexpr unsigned kWeight[4][3] = {{0, 0, 0}, {1, 0, 0}, {10, 1, 0}, {100, 10, 1}};
    static constexpr unsigned kCode[4] = {0, 0, 10, 110};
    for (unsigned group = 0, from = 0; group < 4; from = ends[group++] + 1) {
        const unsigned length = ends[group] - from;
        const unsigned char *d = reinterpret_cast<const unsigned char *>(Found.Ip + from);
        const unsigned value = kWeight[length][0] * unsigned(d[0] - '0') + kWeight[length][1] * unsigned(d[1] - '0') +
                               kWeight[length][2] * unsigned(d[2] - '0');
        packedIp = packedIp << 11 | (value + kCode[length]);
        address = address << 8 | (value & 0xFF);
    }
    if (!PackKey(packedIp, Found.Port, Found.Key)) Found.Key = kNotPacked;
    Found.Address = address;
}

}  // namespace

void TPlainTextReader::TState::Build(std::vector<TFoundAddress> &Found) {
    for (TFoundAddress &found : Found) PackFound(found);
    if (Seen.Enabled()) {
        // The duplicate test first, for the whole batch: the index is far larger than the
        // caches, and asking for its slots a few addresses ahead lets the waits overlap.
        constexpr size_t kAhead = 16;
        const size_t n = Found.size();
        for (size_t i = 0; i < n; ++i) {
            if (i + kAhead < n && Found[i + kAhead].Key != kNotPacked) Seen.Prefetch(Found[i + kAhead].Key);
            TFoundAddress &found = Found[i];
            bool added;
            if (found.Key != kNotPacked) {
                added = Seen.InsertNew(found.Key);
            } else {
                const std::string_view ip(found.Ip, found.Length);
                added = !Seen.IsDuplicate(ip, found.Port);
                if (added) Seen.Insert(ip, found.Port);
            }
            if (!added) found.Length = kDuplicate;
        }
    }
    for (const TFoundAddress &found : Found) {
        if (found.Length == kDuplicate) continue;
        if (List.Count() >= TProxyCollection::kMaxEntries)
            throw EConvertError(
                QStringLiteral("the proxy list holds more than %1 entries").arg(TProxyCollection::kMaxEntries));
        auto entry = std::make_unique<TProxtData>();
        if (Countries) entry->ShareCountry(SharedCountry(Countries->CountryOfAddress(found.Address)));
        entry->SetIPLatin1(std::string_view(found.Ip, found.Length));
        entry->SetPort(found.Port);
        List.Append(std::move(entry));
    }
}

const TEntryCountry *TPlainTextReader::TState::SharedCountry(const TCountryInfo &Country) {
    if (Country.name.isNull() && Country.code.isNull()) return nullptr;  // no country
    // The tables give one country for each index.
    const TEntryCountry *&record = CountryRecords[Country.cIndex];
    if (!record) record = TEntryCountry::Shared(Country.name, Country.code);
    return record;
}

void TProxyCollection::ParseStreamVIP(QIODevice &Stream, const TProxtData *Active) {
    ParseTextVIP(Stream.readAll(), Active);
}

void TProxyCollection::ParseTextVIP(QByteArrayView Data, const TProxtData *Active) {
    KeepActive(Active);
    const QString text = proxytext::DecodeUtf8Text(Data);

    if (ContainsErrorWord(text)) {
        // The lines joined with CR LF after each, as the service's message is read.
        QString whole;
        qsizetype at = 0;
        for (QStringView line; proxytext::NextLine(text, at, line);) {
            whole += line;
            whole += QStringLiteral("\r\n");
        }
        const QString lower = AsciiLower(whole);
        QString rest = whole;
        const qsizetype tag = lower.indexOf(QLatin1String("error|"));
        if (tag >= 0) rest.remove(tag, 6);
        const qsizetype bar = rest.indexOf(QLatin1Char('|'));
        const QString message = bar < 0 ? QString() : TrimBlanks(QStringView(rest).first(bar));
        const QString link = TrimBlanks(bar < 0 ? QStringView(rest) : QStringView(rest).sliced(bar + 1)).left(255);
        if (FOnErrorAnswer) FOnErrorAnswer(message, link);
        return;
    }

    QLocale numbers = QLocale::c();
    numbers.setNumberOptions(QLocale::RejectGroupSeparator);
    TAddressIndex seen(FNoDuplicates, *this);
    qsizetype n = 0, at = 0;
    // Line by line: a hostile answer of millions of empty lines costs no list of them.
    for (QStringView view; proxytext::NextLine(text, at, view);) {
        ++n;
        QString line = view.toString();
        line.replace(QLatin1Char(':'), QLatin1Char('|'));
        const QStringList fields = proxytext::SplitFields(line, QLatin1Char('|'), 5);
        const QString where = QStringLiteral("line %1 of the proxy list").arg(n);
        if (fields.size() < 5) throw EConvertError(where + QStringLiteral(": fewer than five fields"));
        int port = 0;
        if (!proxytext::ParseDecimalInt(fields[1], port))
            throw EConvertError(where + QStringLiteral(": '%1' is not a valid integer value").arg(fields[1]));
        bool ok = false;
        const double rating = numbers.toDouble(fields[4], &ok);
        if (!ok || !std::isfinite(rating))
            throw EConvertError(where + QStringLiteral(": '%1' is not a valid floating point value").arg(fields[4]));
        if (seen.IsDuplicate(fields[0], port)) continue;
        if (Count() >= kMaxEntries)
            throw EConvertError(where + QStringLiteral(": the list holds more than %1 entries").arg(kMaxEntries));
        Add(fields[3], fields[2], rating / 2, fields[0], port);
        seen.Insert(fields[0], port);
    }
}
