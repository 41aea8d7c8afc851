#!/usr/bin/env bash
# Wine's WinHTTP reaches the recognition service even when its state directory was signed short
# by an earlier service (one ECDSA signature in about 128: an r or s of 31 bytes), which Wine's
# crypt32 refuses and OpenSSL takes. First the fixture's certificates as they are, served by
# openssl s_server, to show Wine refusing them; then the service started on the same state
# directory, which signs its authority again and makes its server certificate anew, answering
# once its authority is trusted.
#   service_certificate.sh WINE_RUN PREFIX TRUST_CA_EXE HTTPS_GET_EXE SERVICE FIXTURE_DIR WORKDIR
set -euo pipefail
wineRun=$1 prefix=$2 trustCa=$3 httpsGet=$4 service=$5 fixture=$6 work=$7
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$service" ] || { echo "missing $service: build the native tree first (make build)"; exit 77; }
rm -rf "$work" && mkdir -p "$work/state" && cd "$work"
cp "$fixture"/ca.pem "$fixture"/ca-key.pem "$fixture"/server.pem "$fixture"/server-key.pem state/
chmod 700 state && chmod 600 state/*
cp state/ca.pem old-ca.pem

servers=()
cleanup() {
    for p in "${servers[@]}"; do kill "$p" 2>/dev/null || true; done
    for ca in old-ca.pem state/ca.pem; do
        "$wineRun" --prefix "$prefix" "$trustCa" remove "$work/$ca" >/dev/null 2>&1 || true
    done
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*"
    echo "--- service log"; cat service.log 2>/dev/null || true
    exit 1
}
. "$here/../support/shell.sh"
fetch() { { "$wineRun" --prefix "$prefix" "$httpsGet" "https://localhost:$1/" 2>&1 || true; } | tr -d '\r' | head -1; }

"$wineRun" --prefix "$prefix" "$trustCa" add old-ca.pem || fail "cannot trust the fixture's CA"
: >s_server.log
openssl s_server -accept 127.0.0.1:0 -cert state/server.pem -key state/server-key.pem -www \
    >s_server.log 2>&1 &
servers+=($!)
waitFor 10 grep -q '^ACCEPT' s_server.log || fail "s_server did not start: $(cat s_server.log)"
got=$(fetch "$(sed -n 's/^ACCEPT .*:\([0-9]*\)$/\1/p' s_server.log)")
echo "signed short, as they are: $got"
[[ $got == error* ]] || fail "Wine took the short signatures: the fixture no longer shows the fault"
"$wineRun" --prefix "$prefix" "$trustCa" remove old-ca.pem || fail "cannot remove the fixture's CA"

"$service" --listen 127.0.0.1:0 --state-dir "$work/state" >service.out 2>service.log &
servers+=($!)
waitFor 30 grep -q '^certificate authority: ' service.out || fail "the service did not start"
port=$(sed -n 's|^listening on https://[^ ]*:\([0-9]*\)$|\1|p' service.out)
"$wineRun" --prefix "$prefix" "$trustCa" add state/ca.pem || fail "cannot trust the service's CA"
got=$(fetch "$port")
echo "the service on the same state: $got"
[ "$got" = "status 404" ] || fail "expected status 404"
echo "service certificate: ok"
