#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class TMyCollection;

// Helpers of the proxy checker: the random identification string its requests carry, the
// local clock as Unix seconds, and the two shuffles of the test page lists.

// A draw of a whole number from 0 to Bound - 1, uniform. The default draws from a generator
// of the calling thread seeded from the clock; tests pass their own.
using TRandomDraw = std::function<int(int Bound)>;
int RandomDraw(int Bound);

// "Mozilla/N.0 (PLATFORM SYSTEM LANGUAGE; rv:1.D.D.D)" with every part drawn at random.
QString RandomUserAgent();

// The platform's date-time: days since 30 December 1899, local clock, with a fraction.
double NowDateTime();
// A local date-time as seconds since 1 January 1970 with a fractional part; no time-zone
// correction is made (the checker only ever compares it with itself plus an offset).
double DateTimeToUnixSeconds(double DateTime);

// Swap shuffle: item i is exchanged with item i + r, r uniform from 0 to n - i - 1.
void ShuffleStrings(QStringList &List, const TRandomDraw &Draw = RandomDraw);
// Move shuffle: the item standing at i is taken out and put back at i + r, the items in
// between shifting one place towards the front. A different permutation from the swap
// shuffle's for the same draws.
void ShuffleCollection(TMyCollection &Collection, const TRandomDraw &Draw = RandomDraw);
