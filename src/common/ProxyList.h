#pragma once

#include <QByteArrayView>
#include <QString>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

#include "common/MyCollection.h"

class QIODevice;
class TCountryDatabase;
class TCountryDatabaseThread;

// The verdict of one test on one entry. Stored by name ("tsUnknown", "tsTrue", "tsFalse").
enum TTriState : std::uint8_t { tsUnknown = 0, tsTrue = 1, tsFalse = 2 };

// The order a proxy list sorts in. Stored by name as the settings' sort option.
enum TSortType : std::uint8_t { stCountry = 0, stPort = 1, stRating = 2 };

// A country as entries hold it. The entries of a list read from text share one record per
// country, made once per process and never freed (a process meets a few hundred), so an
// entry costs one pointer for its country, and nothing to copy or destroy; an entry given
// other texts through its setters owns a record of its own.
struct TEntryCountry {
    QString Name;
    QString Code;
    // The shared record with these texts.
    static const TEntryCountry *Shared(const QString &Name, const QString &Code);
};

// One proxy server: its address, where it is, its rank, and what the checker found out.
//
// Published properties, in stored order (name: type, default):
//   Country: wide string, ""          CountryCode: wide string, ""    Rank: double, 0
//   IP: (narrow) string, ""           Port: 32-bit signed, 0
//   Alive, Tranparent, Anonymous, Elite, Botnet, HttpGet, HttpPost, HttpsGet, HttpsPost:
//     TTriState, tsUnknown
//   Speed: extended, -1               Ping: extended, -1              Tested: Boolean, false
// then the read-only text forms AsString, TypeAsString, TypeAsStringEng, SpeedAsString,
// PingAsString (never stored). GUILink is public, not published, not copied.
//
// Check workers write verdicts, Speed, Ping and Tested from their own threads while the
// interface thread reads them; those fields are single atomic values, so a reader sees each
// one either before or after a write.
class TProxtData : public TMyCollectionItem {
public:
    // Written out, so that value-initialisation (make_unique) does not zero the whole entry
    // before the members are set anyway.
    TProxtData() {}
    ~TProxtData() override;

    QString ClassName() const override { return QStringLiteral("TProxtData"); }

    // Entries come from blocks of large memory (platform/LargeMemory.h): a list read from a
    // large page holds hundreds of thousands of them, and one heap block each cost a page
    // fault per 4 KiB on first touch. Classes derived from this one that are larger use the
    // heap.
    static void *operator new(std::size_t Size);
    static void operator delete(void *Block, std::size_t Size);

    const QString &Country() const { return (FCountry ? *FCountry : NoCountry()).Name; }
    void SetCountry(const QString &Value);
    const QString &CountryCode() const { return (FCountry ? *FCountry : NoCountry()).Code; }
    void SetCountryCode(const QString &Value);
    // Country and CountryCode at once, from a shared record (TEntryCountry::Shared).
    void ShareCountry(const TEntryCountry *Shared);
    double Rank() const { return FRank; }
    void SetRank(double Value) { FRank = Value; }
    // The IPv4 address in dotted form, exactly as read (not validated).
    QString IP() const;
    void SetIP(const QString &Value);
    // The same from Latin-1 bytes, as the plain-text reader finds them.
    void SetIPLatin1(std::string_view Value);
    // The address as bytes, without making a QString, when it is held that way (any text of
    // at most 15 ASCII characters, so every dotted address); false for other texts.
    bool IPAscii(std::string_view &Value) const {
        if (FIPLength == kIPOther) return false;
        Value = std::string_view(FIPBytes, FIPLength);
        return true;
    }
    std::int32_t Port() const { return FPort; }
    void SetPort(std::int32_t Value) { FPort = Value; }

    TTriState Alive() const { return Get(FAlive); }
    void SetAlive(TTriState Value) { Set(FAlive, Value); }
    TTriState Tranparent() const { return Get(FTranparent); }
    void SetTranparent(TTriState Value) { Set(FTranparent, Value); }
    TTriState Anonymous() const { return Get(FAnonymous); }
    void SetAnonymous(TTriState Value) { Set(FAnonymous, Value); }
    TTriState Elite() const { return Get(FElite); }
    void SetElite(TTriState Value) { Set(FElite, Value); }
    TTriState Botnet() const { return Get(FBotnet); }
    void SetBotnet(TTriState Value) { Set(FBotnet, Value); }
    TTriState HttpGet() const { return Get(FHttpGet); }
    void SetHttpGet(TTriState Value) { Set(FHttpGet, Value); }
    TTriState HttpPost() const { return Get(FHttpPost); }
    void SetHttpPost(TTriState Value) { Set(FHttpPost, Value); }
    TTriState HttpsGet() const { return Get(FHttpsGet); }
    void SetHttpsGet(TTriState Value) { Set(FHttpsGet, Value); }
    TTriState HttpsPost() const { return Get(FHttpsPost); }
    void SetHttpsPost(TTriState Value) { Set(FHttpsPost, Value); }

    // Bytes per second; -1 not measured, -2 measurement failed.
    double Speed() const { return Get(FSpeed); }
    void SetSpeed(double Value) { Set(FSpeed, Value); }
    // Seconds; -1 not measured, -2 measurement failed.
    double Ping() const { return Get(FPing); }
    void SetPing(double Value) { Set(FPing, Value); }

    // A full check pass ended for this entry. Setting it to false also forgets every verdict
    // (tsUnknown) and the measurements (-1), so a new pass starts clean.
    bool Tested() const { return Get(FTested); }
    void SetTested(bool Value);

    // Copies Country, CountryCode, Rank, IP, Port, the verdicts, Speed, Ping and Tested, in
    // that order, through the setters: an untested source leaves every verdict unknown.
    void Assign(const TPersistent &Source) override;

    // Every verdict but HttpsPost is known.
    bool DataCompleat() const;

    // "IP:Port", or "" without an IP.
    QString AsString() const;
    // The anonymity class in the interface language ("-" when not known); elite wins over
    // anonymous, anonymous over transparent.
    QString TypeAsString() const;
    // The same with the fixed words "transparent", "anonymous", "elite", "-".
    QString TypeAsStringEng() const;
    // Kilobytes per second with thousands separators and two decimals ("2,048.00"), "-" when
    // not measured or failed.
    QString SpeedAsString() const;
    // Seconds in the shortest general form ("0.35"), "-" when not measured or failed.
    QString PingAsString() const;

    // Rank from speed, ping and the POST verdicts: 0 to 5 in steps of 0.25 for an entry whose
    // measurements lie inside the spread the arguments describe. MaxSpeedPoints takes no part.
    void MakeRank(double MaxSpeedPoints, double MaxPingPoints, double SpeedPerPoint, double PingPerPoint,
                  double MinSpeed, double MinPing);

private:
    template <class T>
    static T Get(const std::atomic<T> &f) {
        return f.load(std::memory_order_relaxed);
    }
    template <class T>
    static void Set(std::atomic<T> &f, T v) {
        f.store(v, std::memory_order_relaxed);
    }
    QString TypeText(const QString &Transparent, const QString &Anonymous, const QString &Elite) const;
    static const TEntryCountry &NoCountry();
    TEntryCountry &OwnCountry();
    void DropCountry() {
        if (FOwnsCountry) delete FCountry;
        FCountry = nullptr;
        FOwnsCountry = false;
    }
    QString *OtherIP() const {
        QString *other;
        std::memcpy(&other, FIPBytes, sizeof other);
        return other;
    }
    void SetOtherIP(QString Value);
    void DropIP() {
        if (FIPLength == kIPOther) delete OtherIP();
        FIPLength = 0;
    }

    // Laid out for size (a list read from a large page holds hundreds of thousands): the port
    // first, where the base leaves four bytes free, then the wider fields, the bytes last.
    std::int32_t FPort = 0;
    double FRank = 0;
    // Country and CountryCode: a shared record, one of the entry's own (FOwnsCountry), or
    // null for both empty.
    const TEntryCountry *FCountry = nullptr;
    // An address is kept in the entry itself, so that a list of hundreds of thousands costs
    // no allocation per entry; a longer or non-ASCII text is owned through a pointer kept in
    // the first bytes of FIPBytes.
    static constexpr std::uint8_t kIPOther = 0xFF;
    char FIPBytes[15];
    std::uint8_t FIPLength = 0;  // kIPOther: the text is OtherIP()

public:
    // The tray-menu item that shows this entry (not owned, never stored or copied).
    void *GUILink = nullptr;

private:
    std::atomic<double> FSpeed{-1};
    std::atomic<double> FPing{-1};
    std::atomic<TTriState> FAlive{tsUnknown};
    std::atomic<TTriState> FElite{tsUnknown};
    std::atomic<TTriState> FTranparent{tsUnknown};
    std::atomic<TTriState> FAnonymous{tsUnknown};
    std::atomic<TTriState> FBotnet{tsUnknown};
    std::atomic<TTriState> FHttpPost{tsUnknown};
    std::atomic<TTriState> FHttpGet{tsUnknown};
    std::atomic<TTriState> FHttpsGet{tsUnknown};
    std::atomic<TTriState> FHttpsPost{tsUnknown};
    std::atomic<bool> FTested{false};
    bool FOwnsCountry = false;
};

// An ordered list of proxy entries with an optional duplicate rule, three sort orders and
// two readers: any text in which addresses and ports appear, and the proxy service's answer.
//
// Published property of its own: NoDuplicates (Boolean, false); the entries are the items.
class TProxyCollection : public TMyCollection {
public:
    TProxyCollection();
    ~TProxyCollection() override;

    QString ClassName() const override { return QStringLiteral("TProxyCollection"); }

    TProxtData *Items(int Index) const { return static_cast<TProxtData *>(TMyCollection::Items(Index)); }

    // A default entry, appended.
    TProxtData *Add() { return static_cast<TProxtData *>(TMyCollection::Add()); }
    // An entry with these values, appended; no duplicate check.
    TProxtData *Add(const QString &Country, const QString &Code, double Rank, const QString &IP, std::int32_t Port);

    // When true the readers skip an address whose IP (exact text) and Port are already listed.
    bool NoDuplicates() const { return FNoDuplicates; }
    void SetNoDuplicates(bool Value) { FNoDuplicates = Value; }

    TSortType SortType() const { return FSortType; }
    using TMyCollection::Sort;
    // Stores the sort key, then sorts (stCountry: name by UTF-16 code units, ascending;
    // stPort: ascending; stRating: Rank, descending).
    virtual void Sort(TSortType SortType);
    int CompareItems(const TMyCollectionItem *Item1, const TMyCollectionItem *Item2) const override;

    // Copies the entries only; NoDuplicates and the sort key stay.
    void Assign(const TPersistent &Source) override;

    // Both readers first empty the list, keeping Active (an entry of any list, or null) as the
    // first entry with its Country, CountryCode, Rank, IP and Port, so the active proxy
    // survives a reload. A reading stopped by an error keeps what was read before it.

    // Both readers stop with EConvertError past this many entries: far above any real list, a
    // bound on what a hostile page or answer can make the program hold (and what the settings
    // file can hold again).
    static constexpr int kMaxEntries = 2'000'000;

    // Plain-text reader: every "a.b.c.d<separator>port" in any text (pages, pasted lists,
    // "user:pass@a.b.c.d:port", HTML table rows). Each address gets its country from the
    // built-in tables. A run that does not give an address and a decimal port is skipped.
    // The first read loads the country tables. TPlainTextReader reads a text that arrives in
    // pieces the same way.
    void ParseStream(QIODevice &Stream, const TProxtData *Active);
    void ParseText(QByteArrayView Data, const TProxtData *Active);

    // Empties the list, keeping Active first as the readers do, then moves Source's entries
    // here in their order: a list read elsewhere (a page read by the thread that downloaded
    // it, with this list's NoDuplicates and no active entry) becomes this list's content, as
    // if this list had read it. So with NoDuplicates an entry with Active's IP and Port is
    // dropped. Source ends empty.
    void TakeEntries(TProxyCollection &Source, const TProxtData *Active);

    // Service-answer reader, over the decompressed answer: one "ip|port|code|name|rating"
    // (or "ip:port|...") per line, Rank being rating / 2. An answer that contains "error" is
    // the service's error message: it goes to OnErrorAnswer and nothing is read. Throws
    // EConvertError for a line with fewer than five fields or a port or rating that does
    // not convert.
    void ParseStreamVIP(QIODevice &Stream, const TProxtData *Active);
    void ParseTextVIP(QByteArrayView Data, const TProxtData *Active);

    // The service's error answer: its message and the link it gives (at most 255 characters,
    // not checked: open it only when it is http or https).
    using TErrorAnswerEvent = std::function<void(const QString &Message, const QString &Link)>;
    const TErrorAnswerEvent &OnErrorAnswer() const { return FOnErrorAnswer; }
    void SetOnErrorAnswer(TErrorAnswerEvent Value) { FOnErrorAnswer = std::move(Value); }

    // The list's country tables, loaded at its first plain-text read (null before).
    const TCountryDatabase *CountryDatabase() const { return FCountryDatabase.get(); }

protected:
    std::unique_ptr<TMyCollectionItem> CreateItem() const override;

private:
    friend class TPlainTextReader;
    void KeepActive(const TProxtData *Active);
    void WaitForCountries();

    bool FNoDuplicates = false;
    // Shared with the loader, so a list destroyed while it runs leaves it nothing dangling.
    std::shared_ptr<TCountryDatabase> FCountryDatabase;
    std::unique_ptr<TCountryDatabaseThread> FCountryLoader;
    TSortType FSortType = stCountry;
    TErrorAnswerEvent FOnErrorAnswer;
};

// The plain-text reader over a text that arrives in pieces (a page while it downloads): the
// list ends with exactly the entries, in the same order and with the same countries, that
// ParseText gives for the whole text. An address split between two pieces is read once the
// rest of it is there; what a piece leaves undecided is kept, and looked at again only once
// the bytes after it have at least doubled, so a long undecided run costs linear time.
// A text of thousands of addresses is read on two threads: the one that feeds it finds the
// addresses, one of the reader's own makes the entries.
class TPlainTextReader {
public:
    // Empties List, keeping Active first, as ParseText does. The list must outlive the reader
    // and is neither to be read nor changed by anything else until Finish has returned.
    TPlainTextReader(TProxyCollection &List, const TProxtData *Active);
    ~TPlainTextReader();
    TPlainTextReader(const TPlainTextReader &) = delete;
    TPlainTextReader &operator=(const TPlainTextReader &) = delete;

    // The next bytes of the text. Throws EConvertError once the list has reached
    // TProxyCollection::kMaxEntries entries and the text has more (here or in Finish, a few
    // thousand addresses later); the list then holds that many, and the reader takes no more.
    void Feed(QByteArrayView Bytes);
    // The text has ended: reads what its end decides, and returns once every entry is in the
    // list. Feeding stops here.
    void Finish();

private:
    struct TState;
    std::unique_ptr<TState> F;
};
