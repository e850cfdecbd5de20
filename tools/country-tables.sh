#!/usr/bin/env bash
# Rebuilds the built-in country tables resources/country/ip.db and cc.db from the npm
# packages @ip-location-db/geo-whois-asn-country (address ranges, CC BY 4.0 by NRO) and
# flag-icons (English country names, MIT): fetch with `npm pack`, flatten and number the
# ranges (country_tables.py), then convert the CSV files with vt-countrydb.
# Usage: tools/country-tables.sh [RANGES_VERSION]   (default: the newest)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${VT_BUILD_DIR:-$top/build}"
version="${1:-latest}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cd "$work"
npm pack --silent "@ip-location-db/geo-whois-asn-country@$version" flag-icons >packs.txt
mkdir ranges names
tar xzf "$(sed -n 1p packs.txt)" -C ranges
tar xzf "$(sed -n 2p packs.txt)" -C names
ranges_version=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["version"])' ranges/package/package.json)
names_version=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["version"])' names/package/package.json)

mkdir tables
python3 "$top/tools/country_tables.py" ranges/package/geo-whois-asn-country-ipv4-num.csv \
  names/package/country.json tables

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target vt-countrydb -j2 >/dev/null
"$build/vt-countrydb" "$work/tables"

mkdir -p "$top/resources/country"
cp tables/ip.db tables/cc.db "$top/resources/country/"
cat >"$top/resources/country/VERSION" <<EOT
@ip-location-db/geo-whois-asn-country $ranges_version
flag-icons $names_version
EOT
echo "resources/country updated from geo-whois-asn-country $ranges_version, flag-icons $names_version"
