#include "common/ProxyText.h"

#include <QStringDecoder>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace proxytext {

namespace {

bool IsDigit(QChar c) {
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}
bool IsBlank(QChar c) {
    return c.unicode() >= 1 && c.unicode() <= 32;
}

// Decodes a byte-order-marked text; false when there is no mark.
bool DecodeMarked(QByteArrayView Data, QString &Text) {
    if (Data.startsWith("\xEF\xBB\xBF")) {
        Text = QString::fromUtf8(Data.sliced(3));
        return true;
    }
    if (Data.startsWith("\xFF\xFE") || Data.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(Data.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        Text = decoder(Data.sliced(2));
        return true;
    }
    return false;
}

}  // namespace

QString DecodeListText(QByteArrayView Data) {
    QString text;
    if (DecodeMarked(Data, text)) return text;
#if defined(Q_OS_WIN)
    QStringDecoder ansi(QStringConverter::System);
    return ansi(Data);
#else
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    text = utf8(Data);
    if (!utf8.hasError()) return text;
    return QString::fromLatin1(Data);
#endif
}

QString DecodeUtf8Text(QByteArrayView Data) {
    QString text;
    if (DecodeMarked(Data, text)) return text;
    return QString::fromUtf8(Data);
}

bool NextLine(QStringView Text, qsizetype &Pos, QStringView &Line) {
    const qsizetype n = Text.size();
    if (Pos >= n) return false;
    qsizetype i = Pos;
    while (i < n && Text[i].unicode() != u'\r' && Text[i].unicode() != u'\n') ++i;
    Line = Text.sliced(Pos, i - Pos);
    if (i < n && Text[i].unicode() == u'\r' && i + 1 < n && Text[i + 1].unicode() == u'\n') ++i;
    Pos = i + 1;
    return true;
}

QStringList SplitFields(QStringView Text, QChar Delimiter, qsizetype MaxFields) {
    QStringList fields;
    const qsizetype n = Text.size();
    qsizetype p = 0;
    // A NUL ends the text, as it ends the C string the format comes from.
    auto at = [&](qsizetype i) -> char16_t { return i < n ? Text[i].unicode() : u'\0'; };
    while (IsBlank(at(p))) ++p;
    while (at(p) != u'\0') {
        if (MaxFields > 0 && fields.size() >= MaxFields) break;
        if (at(p) == u'"') {
            QString field;
            ++p;
            while (p < n) {
                if (at(p) == u'"') {
                    if (at(p + 1) == u'"') {
                        field += QLatin1Char('"');
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                field += Text[p];
                ++p;
            }
            fields << field;
        } else {
            const qsizetype start = p;
            while (at(p) > u' ' && at(p) != Delimiter.unicode()) ++p;
            fields << Text.sliced(start, p - start).toString();
        }
        while (IsBlank(at(p))) ++p;
        if (at(p) == Delimiter.unicode() && at(p) != u'\0') {
            if (at(p + 1) == u'\0') fields << QString();
            do {
                ++p;
            } while (IsBlank(at(p)));
        }
    }
    if (MaxFields > 0 && fields.size() > MaxFields) fields.resize(MaxFields);
    return fields;
}

TListEncoding ListEncoding(QByteArrayView Head) {
    TListEncoding e;
    if (Head.startsWith("\xFF\xFE") || Head.startsWith("\xFE\xFF")) {
        e.Skip = 2;
        e.Convert = Head.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE;
        return e;
    }
    if (Head.startsWith("\xEF\xBB\xBF")) e.Skip = 3;
#if defined(Q_OS_WIN)
    e.Convert = e.Skip ? QStringConverter::Utf8 : QStringConverter::System;
#endif
    return e;
}

namespace {
inline bool IsDigitByte(char c) {
    return c >= '0' && c <= '9';
}
inline bool IsBlankByte(char c) {
    return c >= 1 && c <= 32;
}

// Digits and other bytes eight at a time: a byte b gets its top bit in the result exactly
// when it is a digit (below 128, and '0' - 1 < b < '9' + 1; the top bits are masked off first,
// so no byte carries into the next). Words are read little-endian, first byte lowest.
constexpr bool kWordScan = std::endian::native == std::endian::little;
constexpr std::uint64_t kOnes = 0x0101010101010101ull, kLow7 = kOnes * 127, kHigh = kOnes * 128;
inline std::uint64_t DigitBits(const char *at) {
    std::uint64_t x;
    std::memcpy(&x, at, 8);
    const std::uint64_t y = x & kLow7;
    return (kOnes * (127 + ('9' + 1)) - y) & ~x & (y + kOnes * (127 - ('0' - 1))) & kHigh;
}

// The first digit at or after i, or n: words and markup between addresses pass eight bytes
// at a time.
inline qsizetype NextDigit(const char *t, qsizetype i, qsizetype n) {
    if constexpr (kWordScan) {
        for (; i + 8 <= n; i += 8)
            if (const std::uint64_t digits = DigitBits(t + i)) return i + std::countr_zero(digits) / 8;
    }
    while (i < n && !IsDigitByte(t[i])) ++i;
    return i;
}

// The first byte at or after i that is not a digit, or n. Runs are short, so one word
// usually settles it without a loop whose end is hard to predict.
inline qsizetype DigitsEnd(const char *t, qsizetype i, qsizetype n) {
    if constexpr (kWordScan) {
        for (; i + 8 <= n; i += 8)
            if (const std::uint64_t others = ~DigitBits(t + i) & kHigh) return i + std::countr_zero(others) / 8;
    }
    while (i < n && IsDigitByte(t[i])) ++i;
    return i;
}
}  // namespace

#if defined(__SSE2__) || defined(_M_X64)
// Most addresses, with their separator and port, fit in 32 bytes: one look at the digits and
// the dots there, as bit masks, decides the run without stepping through it.
constexpr bool kWindowScan = true;
constexpr qsizetype kWindow = 32;

// Bit i for byte i of the 32 at At: digits, dots.
inline void WindowMasks(const char *At, std::uint32_t &Digits, std::uint32_t &Dots) {
    const __m128i zero = _mm_set1_epi8('0'), nine = _mm_set1_epi8(9), dot = _mm_set1_epi8('.');
    const auto masks = [&](const char *at, std::uint32_t &digits, std::uint32_t &dots) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        const __m128i x = _mm_sub_epi8(bytes, zero);
        digits = std::uint16_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, nine), x)));
        dots = std::uint16_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, dot)));
    };
    std::uint32_t d0, p0, d1, p1;
    masks(At, d0, p0);
    masks(At + 16, d1, p1);
    Digits = d0 | d1 << 16;
    Dots = p0 | p1 << 16;
}
#else
constexpr bool kWindowScan = false;
constexpr qsizetype kWindow = 32;
inline void WindowMasks(const char *, std::uint32_t &Digits, std::uint32_t &Dots) {
    Digits = Dots = 0;
}
#endif

// What the general search below finds for the digits at Pos (the first of their run), told
// from the kWindow bytes there alone: 1 a run, in Run; 0 no run starts in these digits; -1
// the window does not tell (a digit run or a gap reaches its end).
inline int WindowRun(const char *t, qsizetype Pos, TAddressRun &Run) {
    std::uint32_t digits, dots;
    WindowMasks(t + Pos, digits, dots);
    // Lengths of digit runs from a bit on; past the window the shifted-in zeros count as
    // digits, so a run that reaches the end is never taken as ended.
    const auto digitsFrom = [&](unsigned at) { return unsigned(std::countr_zero(~digits >> at)); };
    const unsigned first = digitsFrom(0);
    if (first >= kWindow) return -1;
    unsigned at = first, dot[3];
    for (int group = 0; group < 3; ++group) {
        if (!(dots >> at & 1)) return 0;
        dot[group] = at++;
        if (at >= kWindow) return -1;
        const unsigned length = digitsFrom(at);
        if (length > 3 && at + 4 <= kWindow) return 0;
        if (at + length >= kWindow) return -1;
        if (length == 0) return 0;
        at += length;
    }
    const std::uint32_t later = digits >> at;
    if (!later) return -1;
    const unsigned port = at + unsigned(std::countr_zero(later));
    const unsigned portLength = std::min(digitsFrom(port), unsigned(kWindow) - port);
    if (port + portLength == kWindow && portLength < 5) return -1;
    if (portLength < 2) return 0;
    Run.Start = Pos + (first > 3 ? first - 3 : 0);
    Run.End = Pos + port + std::min(portLength, 5u);
    for (int group = 0; group < 3; ++group) Run.Dots[group] = Pos + dot[group];
    Run.GapStart = Pos + at;
    Run.GapEnd = Pos + port;
    return 1;
}

bool FindAddress(QByteArrayView Text, qsizetype From, TAddressRun &Run, qsizetype *Undecided) {
    const char *t = Text.data();
    const qsizetype n = Text.size();
    // More text may follow: a run that reaches the end is not decided yet.
    const bool more = Undecided != nullptr;
    if (more) *Undecided = n;
    qsizetype pos = From;
    while (pos < n) {
        pos = NextDigit(t, pos, n);
        if (pos >= n) return false;
        if (kWindowScan && pos + kWindow <= n) {
            // Inside the text, so nothing after it can change what the window tells.
            const int window = WindowRun(t, pos, Run);
            if (window > 0) return true;
            if (window == 0) {
                pos = DigitsEnd(t, pos, n);
                continue;
            }
        }
        // Greedy digit groups can only give way to a dot (or a non-digit) at the end of their
        // run, so every start inside one run of digits leads to the same outcome: try the
        // leftmost start that leaves at most three digits, and skip the run when it fails.
        const qsizetype runEnd = DigitsEnd(t, pos, n);
        const auto pending = [&] {
            *Undecided = pos;
            return false;
        };
        if (more && runEnd == n) return pending();
        const qsizetype start = runEnd - pos > 3 ? runEnd - 3 : pos;
        qsizetype p = start;
        bool ok = true;
        for (int group = 0; group < 4 && ok; ++group) {
            const qsizetype e = group == 0 ? runEnd : DigitsEnd(t, p, n);
            if (more && e == n && e - p <= 3) return pending();
            if (e == p || e - p > 3) {
                ok = false;
                break;
            }
            p = e;
            if (group < 3) {
                if (p < n && t[p] == '.')
                    Run.Dots[group] = p++;
                else
                    ok = false;
            }
        }
        if (ok) {
            // One or more non-digits, then two to five digits.
            const qsizetype gapStart = p;
            p = NextDigit(t, p, n);
            const qsizetype portEnd = DigitsEnd(t, p, n);
            if (more && portEnd == n && portEnd - p < 5) return pending();
            if (p > gapStart && portEnd - p >= 2) {
                Run.Start = start;
                Run.End = std::min(portEnd, p + 5);
                Run.GapStart = gapStart;
                Run.GapEnd = p;
                return true;
            }
        }
        pos = runEnd;
    }
    return false;
}

void NormaliseAddress(QByteArrayView Match, std::string &Out) {
    Out.clear();
    const char *m = Match.data();
    const qsizetype n = Match.size();
    bool colon = false;
    // One past the ">" that closes a tag opening at i, or -1. The next ">" is remembered, so
    // a run of many "<" stays linear.
    qsizetype close = -2;  // not looked for yet; -1: there is none
    auto tagEnd = [&](qsizetype i) -> qsizetype {
        if (m[i] != '<' || close == -1) return -1;
        if (close <= i) {
            close = -1;
            for (qsizetype k = i + 1; k < n; ++k)
                if (m[k] == '>') {
                    close = k;
                    break;
                }
            if (close < 0) return -1;
        }
        return close + 1;
    };
    for (qsizetype i = 0; i < n;) {
        qsizetype next = tagEnd(i);
        if (next < 0) {
            const char c = m[i] == '@' ? ':' : m[i];
            colon = colon || c == ':';
            Out.push_back(c);
            ++i;
            continue;
        }
        // A tag: it and any further tags and blanks around it become one blank.
        while (!Out.empty() && IsBlankByte(Out.back())) Out.pop_back();
        i = next;
        for (;;) {
            while (i < n && IsBlankByte(m[i])) ++i;
            if (i < n && (next = tagEnd(i)) >= 0) {
                i = next;
                continue;
            }
            break;
        }
        Out.push_back(' ');
    }
    if (colon) {
        Out.erase(std::remove(Out.begin(), Out.end(), ' '), Out.end());
        return;
    }
    // Two spaces in a row, left to right without overlap, become ":".
    size_t w = 0;
    for (size_t r = 0; r < Out.size();) {
        if (Out[r] == ' ' && r + 1 < Out.size() && Out[r + 1] == ' ') {
            Out[w++] = ':';
            colon = true;
            r += 2;
        } else {
            Out[w++] = Out[r++];
        }
    }
    Out.resize(w);
    if (!colon) std::replace(Out.begin(), Out.end(), ' ', ':');
}

bool ReadAddress(std::string_view Normalised, std::string &Scratch, std::string_view &Ip, int &Port) {
    // SplitFields' rules for the first two fields, with ":" as the delimiter.
    const char *s = Normalised.data();
    const size_t n = Normalised.size();
    auto at = [&](size_t i) -> char { return i < n ? s[i] : '\0'; };
    Scratch.clear();
    Scratch.reserve(n);  // quoted fields are copied here; no reallocation may move them
    std::string_view fields[2];
    int count = 0;
    size_t p = 0;
    while (IsBlankByte(at(p))) ++p;
    while (at(p) != '\0' && count < 2) {
        if (at(p) == '"') {
            const size_t start = Scratch.size();
            ++p;
            while (p < n) {
                if (s[p] == '"') {
                    if (at(p + 1) == '"') {
                        Scratch.push_back('"');
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                Scratch.push_back(s[p++]);
            }
            fields[count++] = std::string_view(Scratch).substr(start);
        } else {
            const size_t start = p;
            while (static_cast<unsigned char>(at(p)) > ' ' && at(p) != ':') ++p;
            fields[count++] = Normalised.substr(start, p - start);
        }
        while (IsBlankByte(at(p))) ++p;
        if (at(p) == ':') {
            if (at(p + 1) == '\0' && count < 2) fields[count++] = std::string_view();
            do {
                ++p;
            } while (IsBlankByte(at(p)));
        }
    }
    if (count < 2) return false;
    // Four dot-separated groups of digits, and a decimal port.
    int groups = 0;
    size_t i = 0;
    const std::string_view ip = fields[0];
    for (;;) {
        const size_t start = i;
        while (i < ip.size() && IsDigitByte(ip[i])) ++i;
        if (i == start) return false;
        ++groups;
        if (i == ip.size()) break;
        if (ip[i] != '.' || groups == 4) return false;
        ++i;
    }
    if (groups != 4 || fields[1].empty()) return false;
    long long port = 0;
    for (char c : fields[1]) {
        if (!IsDigitByte(c)) return false;
        port = port * 10 + (c - '0');
        if (port > 0x7FFFFFFF) return false;
    }
    Ip = ip;
    Port = int(port);
    return true;
}

bool IsDottedNumbers(QStringView Text) {
    int groups = 0;
    qsizetype i = 0;
    const qsizetype n = Text.size();
    for (;;) {
        const qsizetype start = i;
        while (i < n && IsDigit(Text[i])) ++i;
        if (i == start) return false;
        ++groups;
        if (i == n) return groups == 4;
        if (Text[i].unicode() != u'.' || groups == 4) return false;
        ++i;
    }
}

bool ParseDecimalInt(QStringView Text, int &Value) {
    if (Text.isEmpty()) return false;
    long long v = 0;
    for (QChar c : Text) {
        if (!IsDigit(c)) return false;
        v = v * 10 + (c.unicode() - u'0');
        if (v > 0x7FFFFFFF) return false;
    }
    Value = int(v);
    return true;
}

}  // namespace proxytext
