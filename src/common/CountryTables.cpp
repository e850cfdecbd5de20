#include "common/CountryTables.h"

#include <cstddef>

#if defined(VT_COUNTRY_TABLES_DIR)
// The two files are assembled into the read-only data of the program as they are, so the
// loader can use them in place. VT_COUNTRY_TABLES_DIR comes from the build, which sets it
// where the assembler takes .incbin.

#define VT_STR2(x) #x
#define VT_STR(x) VT_STR2(x)
#define VT_SYMBOL(name) VT_STR(__USER_LABEL_PREFIX__) #name
#if defined(_WIN32)
#define VT_SECTION_BEGIN ".section .rdata,\"dr\"\n"
#define VT_SECTION_END ".text\n"
#else
#define VT_SECTION_BEGIN ".pushsection .rodata\n"
#define VT_SECTION_END ".popsection\n"
#endif

#define VT_EMBED(name, file) \
    asm(VT_SECTION_BEGIN                                                 \
        ".balign 16\n"                                                   \
        ".globl " VT_SYMBOL(name) "\n" VT_SYMBOL(name) ":\n"             \
        ".incbin \"" VT_COUNTRY_TABLES_DIR "/" file "\"\n"               \
        ".globl " VT_SYMBOL(name##_end) "\n" VT_SYMBOL(name##_end) ":\n" \
        ".byte 0\n" VT_SECTION_END)

VT_EMBED(vt_whois_ips, "ip.db");
VT_EMBED(vt_whois_country, "cc.db");

extern "C" {
extern const char vt_whois_ips[];
extern const char vt_whois_ips_end[];
extern const char vt_whois_country[];
extern const char vt_whois_country_end[];
}

namespace countrytables {

QByteArrayView WhoisIps() {
    return QByteArrayView(vt_whois_ips, vt_whois_ips_end - vt_whois_ips);
}

QByteArrayView WhoisCountry() {
    return QByteArrayView(vt_whois_country, vt_whois_country_end - vt_whois_country);
}

}  // namespace countrytables

#else
// Elsewhere the build turns the files into arrays (cmake/EmbedResource.cmake).

extern const unsigned char vtWhoisIps[];
extern const std::size_t vtWhoisIpsSize;
extern const unsigned char vtWhoisCountry[];
extern const std::size_t vtWhoisCountrySize;

namespace countrytables {

QByteArrayView WhoisIps() {
    return QByteArrayView(reinterpret_cast<const char *>(vtWhoisIps), qsizetype(vtWhoisIpsSize));
}

QByteArrayView WhoisCountry() {
    return QByteArrayView(reinterpret_cast<const char *>(vtWhoisCountry), qsizetype(vtWhoisCountrySize));
}

}  // namespace countrytables

#endif
