#!/bin/sh
# Runs the shell as a user would and checks its output and exit status.
# Usage: qelsql_cli_test.sh PATH_TO_QELSQL
set -u
qelsql=$1
dir=$(mktemp -d)
trap 'chmod -R u+w "$dir"; rm -rf "$dir"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

expect_status() {  # expected-status command...
  want=$1; shift
  "$@" >"$dir/out" 2>"$dir/err"
  got=$?
  [ "$got" -eq "$want" ] || fail "'$*' exited $got, expected $want: $(cat "$dir/err")"
}

expect_status 0 "$qelsql" create "$dir/a.QEL"
# The header blocks and the first six pages: maps on 0 and 1, the system
# directory on 2.
[ "$(wc -c <"$dir/a.QEL")" -eq $((380 + 6 * 4096)) ] || fail "a new file is not 6 pages"
expect_status 0 "$qelsql" info "$dir/a.QEL"
cat >"$dir/want" <<'WANT'
Signature: QELV0RNEDATABASE
HeaderSize: 76
Version: 6.04
PageSize: 4096
PagesPerExtent: 8
TotalPageCount: 6
LastUsedPageNo: 2
ChangeCount: 1
State: 2
Encrypted: 0
CryptoHeaderSize: 280
CryptoAlgorithm: 0
LockAreaSize: 20
NextObjectID: 0
BaseOffset: 0
NeedsRepair: false
WANT
cmp -s "$dir/out" "$dir/want" || fail "info output differs: $(diff "$dir/want" "$dir/out")"

expect_status 0 "$qelsql" pages "$dir/a.QEL"
for row in '0  PFS Page' '1  EAM Page' '2  FileSystemDirectory Page'; do
  grep -q "^ *$row .* yes\$" "$dir/out" || fail "pages: no row '$row' in use: $(cat "$dir/out")"
done
grep -q '^ *3  Unknown Page .* no$' "$dir/out" || fail "pages: page 3 not free"
[ "$(tail -n +2 "$dir/out" | wc -l)" -eq 6 ] || fail "pages: not 6 rows"

expect_status 0 "$qelsql" create "$dir/b.QEL" --page-size 8192 --extent-pages 16
"$qelsql" info "$dir/b.QEL" | grep -qx 'PageSize: 8192' || fail "page size not taken"
"$qelsql" info "$dir/b.QEL" | grep -qx 'PagesPerExtent: 16' || fail "extent not taken"

# Engine failures: the full message on stderr, status 1.
expect_status 1 "$qelsql" create "$dir/c.QEL" --page-size 1000
grep -q 'Native error: 30368' "$dir/err" || fail "page size failure message: $(cat "$dir/err")"
head -c 5000 /dev/zero >"$dir/junk"
expect_status 1 "$qelsql" info "$dir/junk"
grep -q "Invalid file format. Found signature:" "$dir/err" || fail "junk: $(cat "$dir/err")"
expect_status 1 "$qelsql" info "$dir/missing.QEL"
grep -q 'Native error: 30364' "$dir/err" || fail "missing file: $(cat "$dir/err")"

# Encrypted databases: the password comes from a file, never the command line.
printf 'S\303\251cret pass\n' >"$dir/pw"
printf 'wrong\n' >"$dir/bad"
expect_status 0 "$qelsql" create "$dir/e.QEL" --cipher twofish_256 --password-file "$dir/pw"
expect_status 0 "$qelsql" info "$dir/e.QEL" --password-file "$dir/pw"
grep -qx 'Encrypted: 255' "$dir/out" || fail "not marked encrypted"
grep -qx 'CryptoAlgorithm: 6' "$dir/out" || fail "cipher not stored"
expect_status 1 "$qelsql" info "$dir/e.QEL" --password-file "$dir/bad"
grep -q 'Cannot open database - incorrect password - Native error: 30445' "$dir/err" ||
  fail "wrong password: $(cat "$dir/err")"
grep -q 'wrong' "$dir/err" && fail "the password text appears in the message"
expect_status 1 "$qelsql" pages "$dir/e.QEL"
expect_status 0 "$qelsql" pages "$dir/e.QEL" --password-file "$dir/pw"
expect_status 2 "$qelsql" create "$dir/f.QEL" --cipher Enigma --password-file "$dir/pw"
expect_status 2 "$qelsql" create "$dir/f.QEL" --cipher Blowfish
expect_status 2 "$qelsql" info "$dir/e.QEL" --password-file "$dir/missing"

# A read-only file can be looked at.
chmod 0444 "$dir/a.QEL"
expect_status 0 "$qelsql" info "$dir/a.QEL"

# Bad usage: status 2 and a usage line.
expect_status 2 "$qelsql" create
grep -q '^usage: qelsql' "$dir/err" || fail "no usage line"
expect_status 2 "$qelsql" create "$dir/d.QEL" --page-size lots
expect_status 2 "$qelsql" info
expect_status 2 "$qelsql" frobnicate

[ "$failures" -eq 0 ] || exit 1
echo "qelsql command line: all checks passed"
