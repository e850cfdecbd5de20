#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringConverter>
#include <QStringList>
#include <QStringView>
#include <optional>
#include <string>
#include <string_view>

// Text handling shared by the proxy list's readers.
namespace proxytext {

// Bytes of a list as text. A byte-order mark selects UTF-8 or UTF-16 (either byte order);
// without one the text is UTF-8 when it is valid UTF-8 and Latin-1 otherwise (on Windows:
// the ANSI code page).
QString DecodeListText(QByteArrayView Data);
// Bytes that are UTF-8 (the proxy service's answer); a byte-order mark is honoured.
QString DecodeUtf8Text(QByteArrayView Data);

// Lines end at CR, LF or CR LF; a line end at the very end adds no empty line. One line at a
// time: the line that starts at Pos (0 for the first) into Line, Pos moved past its end;
// false when no line is left.
bool NextLine(QStringView Text, qsizetype &Pos, QStringView &Line);

// Splits a field list: fields end at a blank (code 1..32) or Delimiter, a field that starts
// with a double quote runs to the next lone double quote ("" stands for one), blanks around
// Delimiter are skipped, two Delimiters in a row give an empty field and a Delimiter at the
// very end an empty last field. Stops after MaxFields fields when MaxFields > 0.
QStringList SplitFields(QStringView Text, QChar Delimiter, qsizetype MaxFields = -1);

// The plain-text reader works on the bytes of the list: the characters it acts on (digits,
// dots, blanks, ":", "@", "<", ">", the double quote) are ASCII, and every other character is
// merely "something else" to it, which it is in UTF-8 and Latin-1 alike. So the bytes of a
// UTF-8 or Latin-1 text give exactly the entries its decoded characters give.

// How the bytes of a list are scanned, judged from its first bytes (three, or all there are
// when it is shorter): Skip bytes of byte-order mark go, and the rest is scanned as it is or,
// for a text with a UTF-16 mark (or any text on Windows, whose ANSI code pages may use ASCII
// bytes inside characters), as the UTF-8 of its characters decoded with Convert.
struct TListEncoding {
    qsizetype Skip = 0;
    std::optional<QStringConverter::Encoding> Convert;
};
TListEncoding ListEncoding(QByteArrayView Head);

// An address-and-port run in a text, by positions: the run is Start..End, its address
// Start..GapStart with the dots between its four groups at Dots, then the characters between
// address and port GapStart..GapEnd, then the port GapEnd..End.
struct TAddressRun {
    qsizetype Start = 0, End = 0;
    qsizetype Dots[3] = {};
    qsizetype GapStart = 0, GapEnd = 0;
};

// Finds the next address-and-port run at or after From: four groups of one to three digits
// joined by dots, one or more characters that are not digits, then two to five digits (the
// leftmost match of \d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}[^\d]+\d{2,5}, digits being 0-9).
// Returns false when there is none.
// Undecided, when given, makes Text the beginning of a longer text (a page still arriving): a
// run that the bytes after Text could still lengthen or undo is not returned; the search then
// ends with false and *Undecided is where that run begins, the place to search again from once
// more text is there. *Undecided is Text.size() when no run is pending.
bool FindAddress(QByteArrayView Text, qsizetype From, TAddressRun &Run, qsizetype *Undecided = nullptr);

// A found run as "IP:port" text for splitting, into Out: HTML tags (from "<" to the next
// ">") count as blanks, a run of tags and blanks as a single blank; "@" becomes ":"; then
// with a ":" every space goes, otherwise two spaces in a row become ":" and, failing that,
// every space does.
void NormaliseAddress(QByteArrayView Match, std::string &Out);

// The first two fields of a normalised run (split with ":" as SplitFields does) when they
// are an address of four dot-separated digit groups and a decimal port. Ip may point into
// Normalised or into Scratch.
bool ReadAddress(std::string_view Normalised, std::string &Scratch, std::string_view &Ip, int &Port);

// "1.2.3.4": four dot-separated groups of the digits 0-9.
bool IsDottedNumbers(QStringView Text);
// Digits 0-9 only, at least one, as an int; false when it is not or does not fit.
bool ParseDecimalInt(QStringView Text, int &Value);

}  // namespace proxytext
