#!/bin/sh
# Runs a test binary as an unprivileged user when the tests run as root;
# skips (77) when not root or when that user cannot reach the binary.
bin="$1"; shift
[ "$(id -u)" = 0 ] || exit 77
command -v setpriv >/dev/null 2>&1 || exit 77
run="setpriv --reuid=65534 --regid=65534 --clear-groups"
$run test -x "$bin" || exit 77
tmp=$(mktemp -d) || exit 1
chmod 0777 "$tmp"
$run env HOME="$tmp" TMPDIR="$tmp" "$bin" "$@"
rc=$?
rm -rf "$tmp"
exit $rc
