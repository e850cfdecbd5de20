// vantrell-cli country: the built-in country tables, one address at a time.
#include <iostream>
#include <string>

#include "Cli.h"
#include "common/CountryDatabase.h"
#include "common/MyExceptions.h"

namespace {

// Results are gathered in one string and written at the end, or just before an error message, so
// that results and errors keep the order of the arguments when both streams go to one terminal. An
// address that throws adds no output line and sets the status to 1, and the loop goes on with the
// next one.
int RunCountry(const cli::TArgs &args) {
    cli::TCliArgs a(args, {});
    if (!a.Ok()) return cli::UsageError("country", a.Error());
    if (a.Positional().empty()) return cli::UsageError("country", "expected at least one address");
    TCountryDatabase countries;
    // Loaded once for all addresses; the loop below only looks them up.
    countries.LoadDatabase();
    int status = 0;
    std::string out;
    for (const std::string &ip : a.Positional()) {
        try {
            const TCountryInfo &country =
                countries.CountryOfAddress(TCountryDatabase::AddressFromText(QString::fromStdString(ip)));
            out += ip + '\t' + country.code.toStdString() + '\t' + country.name.toStdString() + '\n';
        } catch (const Exception &e) {
            std::cout << out << std::flush;
            out.clear();
            std::cerr << "vantrell-cli: country: " << e.what() << "\n";
            status = 1;
        }
    }
    std::cout << out << std::flush;
    return status;
}

}  // namespace

VT_CLI_COMMAND("country", "country IP...",
               "print each address's country from the built-in tables: IP, code and name, tab-separated "
               "(empty when unknown)",
               RunCountry);
