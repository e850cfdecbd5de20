// vt-countrydb FOLDER: turns FOLDER/ip.csv and FOLDER/cc.csv into FOLDER/ip.db and
// FOLDER/cc.db, the layouts the programs build in (see tools/country-tables.sh).
#include <cstdio>

#include "common/CountryDatabase.h"
#include "common/MyExceptions.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vt-countrydb FOLDER\n");
        return 2;
    }
    try {
        TCountryDatabase db;
        const QString folder = QString::fromLocal8Bit(argv[1]);
        db.DatabaseFromCSV(folder);
        db.SaveDatabase(folder);
        std::printf("%d ranges, %d countries\n", db.RangeCount(), int(db.Countries().size()));
    } catch (const Exception &e) {
        std::fprintf(stderr, "vt-countrydb: %s\n", e.what());
        return 1;
    }
    return 0;
}
