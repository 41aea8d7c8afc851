#!/usr/bin/env bash
# The failure sequence (tests/http/integration/failure_sequence.h) through Wine's WinHTTP and
# through the Linux layer, against the same native servers: every step's outcome, and the
# requests after it, must be the same on both. Both outputs are printed, then their differences.
#   failure_compare.sh SERVERS LINUX_CLIENT WINE_RUN PREFIX WINDOWS_CLIENT TRUST_CA WORKDIR
set -euo pipefail
. "$(dirname "$0")/../support/shell.sh"
servers=$1 linuxClient=$2 wineRun=$3 prefix=$4 windowsClient=$5 trustCa=$6 work=$7
for program in "$servers" "$linuxClient"; do
    [ -x "$program" ] || { echo "missing $program: build the native tree first (make build)"; exit 77; }
done
rm -rf "$work" && mkdir -p "$work" && cd "$work"
# Seconds the Wine client may take: the sequence takes a few on Linux.
wineLimit=150

serverPid=
trusted=0
cleanup() {
    if [ -n "$serverPid" ]; then kill "$serverPid" 2>/dev/null || true; wait "$serverPid" 2>/dev/null || true; fi
    if [ $trusted = 1 ]; then "$wineRun" --prefix "$prefix" "$trustCa" remove ca.pem >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT

: >servers.log # there before the servers write to it
"$servers" "$work/ca.pem" >servers.log 2>&1 &
serverPid=$!
waitFor 10 grep -q '^endpoints ' servers.log ||
    { echo "failure-servers did not start"; cat servers.log; exit 1; }
endpoints=$(sed -n 's/^endpoints //p' servers.log)

# shellcheck disable=SC2086 # the endpoints are separate arguments
SSL_CERT_FILE=$work/ca.pem "$linuxClient" $endpoints >linux.txt
"$wineRun" --prefix "$prefix" "$trustCa" add ca.pem >/dev/null
trusted=1
# shellcheck disable=SC2086
timeout "$wineLimit" "$wineRun" --prefix "$prefix" "$windowsClient" $endpoints | tr -d '\r' >wine.txt ||
    echo "the Wine client did not finish within $wineLimit s"

sed 's/^/linux: /' linux.txt
sed 's/^/wine:  /' wine.txt
[ -s linux.txt ] || { echo "the Linux client printed nothing"; exit 1; }

# Wine's own differences from WinHTTP on Windows, made up for here and nowhere else:
# - a refused certificate comes as 12157 (ERROR_WINHTTP_SECURE_CHANNEL_ERROR; Wine's log says
#   "cert verify failed"), where Windows and the Linux layer give 12175
#   (ERROR_WINHTTP_SECURE_FAILURE);
# - WINHTTP_OPTION_PROXY on a session handle is not implemented ("fixme:winhttp:
#   session_set_option"): the request goes direct, so of the proxy steps only the requests
#   after them are compared.
normalise() {
    sed -e 's/failed 12157/failed 12175/g' \
        -e 's/^\(proxy refuses[^:]*\): [^;]*;/\1: (not compared);/' "$1"
}
normalise linux.txt >linux.compared
normalise wine.txt >wine.compared
if diff -u --label linux --label wine linux.compared wine.compared; then
    echo "failure sequence: Wine's WinHTTP and the Linux layer agree on every step"
    exit 0
fi
echo "failure sequence: Wine's WinHTTP and the Linux layer DIFFER"
exit 1
