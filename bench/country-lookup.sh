#!/usr/bin/env bash
# Country look-ups: the built-in tables against libmaxminddb on the same data, fetched as the
# npm package @ip-location-db/geo-whois-asn-country-mmdb (the version the tables were made
# from, see resources/country/VERSION). Needs the build (libvt_core) and libmaxminddb-dev.
# Usage: bench/country-lookup.sh [ADDRESSES] [ROUNDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${VT_BUILD_DIR:-$top/build}"
[ -f "$build/src/libvt_core.a" ] || { echo "build the project first (tools/test.sh)" >&2; exit 1; }
version=$(awk '$1 == "@ip-location-db/geo-whois-asn-country" { print $2 }' "$top/resources/country/VERSION")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "@ip-location-db/geo-whois-asn-country-mmdb@$version" >pack.txt && tar xzf "$(cat pack.txt)")
g++ -std=c++20 -O2 -fPIC -o "$work/country_lookup" "$top/bench/country_lookup.cpp" \
  -I"$top/src" -I"$build/generated" $(pkg-config --cflags Qt6Core) \
  "$build/src/libvt_core.a" "$build/src/libvt_platform.a" $(pkg-config --libs Qt6Core) -lmaxminddb -lpthread
"$work/country_lookup" "$work/package/geo-whois-asn-country-ipv4.mmdb" "${1:-1000000}" "${2:-5}"
