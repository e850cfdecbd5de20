#pragma once

#include <QByteArrayView>

// The country tables built into the program (resources/country, prepared by
// tools/country-tables.sh): the address ranges in the WHOIS_IPS layout and the countries in
// the WHOIS_COUNTRY layout. Both stay where the loader put them; nothing is copied.
namespace countrytables {
QByteArrayView WhoisIps();
QByteArrayView WhoisCountry();
}  // namespace countrytables
