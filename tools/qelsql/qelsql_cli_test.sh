#!/bin/sh
# Runs the shell as a user would and checks its output and exit status.
# Usage: qelsql_cli_test.sh PATH_TO_QELSQL PATH_TO_DISK_TABLE_PROBE
# (the probe adds sample tables to a database, which the shell cannot do)
set -u
qelsql=$1
probe=$2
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
# directory on 2, the sessions file on 3, the table catalogue on 4.
[ "$(wc -c <"$dir/a.QEL")" -eq $((380 + 6 * 4096)) ] || fail "a new file is not 6 pages"
expect_status 0 "$qelsql" info "$dir/a.QEL"
cat >"$dir/want" <<'WANT'
Signature: QELV0RNEDATABASE
HeaderSize: 76
Version: 6.04
PageSize: 4096
PagesPerExtent: 8
TotalPageCount: 6
LastUsedPageNo: 4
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
for row in '0  PFS Page' '1  EAM Page' '2  FileSystemDirectory Page' \
  '3  ActiveSessionList Page' '4  TableList Page'; do
  grep -q "^ *$row .* yes\$" "$dir/out" || fail "pages: no row '$row' in use: $(cat "$dir/out")"
done
grep -q '^ *5  Unknown Page .* no$' "$dir/out" || fail "pages: page 5 not free"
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

# A new database has no tables and checks clean.
expect_status 0 "$qelsql" tables "$dir/b.QEL"
[ -s "$dir/out" ] && fail "tables of a new database: $(cat "$dir/out")"
expect_status 0 "$qelsql" check "$dir/b.QEL"
[ "$(cat "$dir/out")" = ok ] || fail "check of a new database: $(cat "$dir/out")"
expect_status 0 "$qelsql" schema "$dir/b.QEL"
[ -s "$dir/out" ] && fail "schema of a new database: $(cat "$dir/out")"

# Tables, their definitions and the check of a database with tables.
expect_status 0 "$qelsql" create "$dir/s.QEL"
expect_status 0 "$probe" sample "$dir/s.QEL"
expect_status 0 "$qelsql" tables "$dir/s.QEL"
printf 'Persons\nVisits\n' >"$dir/want"
cmp -s "$dir/out" "$dir/want" || fail "tables: $(cat "$dir/out")"
expect_status 0 "$qelsql" schema "$dir/s.QEL"
cat >"$dir/want" <<'WANT'
TABLE Persons
  FIELD Persnumber AUTOINCINTEGER INITIAL 1000 INCREMENT 1
  FIELD Surname STRING(40) NOT NULL DEFAULT 'n/a'
  FIELD Born DATE
  FIELD Weight FLOAT
  INDEX PK (Persnumber SIZE 20) PRIMARY UNIQUE
  INDEX BySurname (Surname DESC NOCASE SIZE 12, Born SIZE 20)
  CONSTRAINT $C_NotNull$Persons$Surname NOT NULL Surname
  CONSTRAINT WeightRange CHECK Weight MIN 0 MAX 500

TABLE Visits
  FIELD Visit LARGEINT
  FIELD Patient INTEGER
  FIELD Note WIDESTRING(30)
  FIELD Paid LOGICAL
  INDEX ByPatient (Patient SIZE 20, Visit DESC SIZE 20)
WANT
cmp -s "$dir/out" "$dir/want" || fail "schema differs: $(diff "$dir/want" "$dir/out")"
# One table, named in any case.
expect_status 0 "$qelsql" schema "$dir/s.QEL" visits
head -n 1 "$dir/out" | grep -qx 'TABLE Visits' || fail "schema of one table: $(cat "$dir/out")"
grep -q Persons "$dir/out" && fail "schema of Visits shows Persons"
expect_status 1 "$qelsql" schema "$dir/s.QEL" Nobody
grep -q "no table 'Nobody'" "$dir/err" || fail "schema of a missing table: $(cat "$dir/err")"
expect_status 0 "$qelsql" check "$dir/s.QEL"
[ "$(cat "$dir/out")" = ok ] || fail "check of the sample: $(cat "$dir/out")"

# A record page whose type was overwritten: the check names it and fails.
"$qelsql" pages "$dir/s.QEL" >"$dir/pages"
record_page=$(awk '$2 == "TableRecord" { print $1; exit }' "$dir/pages")
[ -n "$record_page" ] || fail "no record page in: $(cat "$dir/pages")"
cp "$dir/s.QEL" "$dir/damaged.QEL"
printf '\014' | dd of="$dir/damaged.QEL" bs=1 seek=$((380 + record_page * 4096 + 8)) \
  conv=notrunc 2>/dev/null
expect_status 1 "$qelsql" check "$dir/damaged.QEL"
grep -qx "page $record_page of table Persons records is a TableIndex Page, expected a TableRecord Page" \
  "$dir/out" || fail "check of a damaged page: $(cat "$dir/out")"
grep -qx ok "$dir/out" && fail "check of a damaged file says ok"

# Encrypted: the commands need the password like the others.
expect_status 0 "$qelsql" check "$dir/e.QEL" --password-file "$dir/pw"
[ "$(cat "$dir/out")" = ok ] || fail "check of the encrypted file: $(cat "$dir/out")"
expect_status 0 "$qelsql" tables "$dir/e.QEL" --password-file "$dir/pw"
expect_status 1 "$qelsql" tables "$dir/e.QEL" --password-file "$dir/bad"
expect_status 1 "$qelsql" check "$dir/e.QEL"

# They only look: a read-only file can be listed and checked.
chmod 0444 "$dir/s.QEL"
expect_status 0 "$qelsql" tables "$dir/s.QEL"
expect_status 0 "$qelsql" schema "$dir/s.QEL" Persons
expect_status 0 "$qelsql" check "$dir/s.QEL"

# create never replaces a file, whatever it holds, and writes nothing: a
# database with tables, a read-only one, a text file, a directory, a link
# to nowhere. --force replaces one on purpose.
cp "$dir/s.QEL" "$dir/keep.QEL"
chmod u+w "$dir/keep.QEL"
cp "$dir/keep.QEL" "$dir/keep.copy"
cp "$dir/s.QEL" "$dir/ro.QEL"
chmod 0444 "$dir/ro.QEL"
printf 'notes, not a database\n' >"$dir/notes.txt"
mkdir "$dir/folder"
ln -s "$dir/nowhere" "$dir/dangling"
for existing in keep.QEL ro.QEL notes.txt folder dangling; do
  before=$(ls -ld "$dir/$existing")
  expect_status 1 "$qelsql" create "$dir/$existing"
  grep -q "'$dir/$existing' exists; create does not replace a file (--force replaces it)" \
    "$dir/err" || fail "create over $existing: $(cat "$dir/err")"
  [ "$(ls -ld "$dir/$existing")" = "$before" ] || fail "create over $existing changed it"
done
cmp -s "$dir/keep.QEL" "$dir/keep.copy" || fail "create over a database changed its bytes"
cmp -s "$dir/ro.QEL" "$dir/keep.copy" || fail "create over a read-only database changed it"
[ -e "$dir/nowhere" ] && fail "create made the target of a dangling link"
expect_status 0 "$qelsql" tables "$dir/keep.QEL"
[ "$(cat "$dir/out")" = "$(printf 'Persons\nVisits')" ] || fail "tables lost: $(cat "$dir/out")"
expect_status 0 "$qelsql" create "$dir/keep.QEL" --force
expect_status 0 "$qelsql" tables "$dir/keep.QEL"
[ -s "$dir/out" ] && fail "--force did not replace the database: $(cat "$dir/out")"
expect_status 0 "$qelsql" create --force "$dir/notes.txt" --page-size 8192
"$qelsql" info "$dir/notes.txt" | grep -qx 'PageSize: 8192' || fail "--force over a text file"
expect_status 2 "$qelsql" info "$dir/keep.QEL" --force

# A cipher needs a password: an empty first line is refused and makes no
# file; so is a password file that cannot be read, with the system's reason.
: >"$dir/empty"
printf '\nsecond line\n' >"$dir/blank"
for pw in empty blank; do
  expect_status 2 "$qelsql" create "$dir/nopw.QEL" --cipher Blowfish --password-file "$dir/$pw"
  grep -q "the password file '$dir/$pw' gives an empty password" "$dir/err" ||
    fail "empty password ($pw): $(cat "$dir/err")"
  expect_status 2 "$qelsql" create "$dir/nopw.QEL" --password-file "$dir/$pw"
  [ -e "$dir/nopw.QEL" ] && fail "an empty password ($pw) made a file"
done
expect_status 2 "$qelsql" create "$dir/nopw.QEL" --cipher Blowfish --password-file "$dir/folder"
grep -q "cannot read the password file '$dir/folder': Is a directory" "$dir/err" ||
  fail "password file that is a directory: $(cat "$dir/err")"
grep -q 'basic_filebuf' "$dir/err" && fail "raw stream error: $(cat "$dir/err")"
[ -e "$dir/nopw.QEL" ] && fail "a directory as password file made a file"
expect_status 2 "$qelsql" info "$dir/e.QEL" --password-file "$dir/folder"
grep -q "cannot read the password file '$dir/folder': Is a directory" "$dir/err" ||
  fail "info with a directory as password file: $(cat "$dir/err")"
echo 'SELECT 1 AS one' >"$dir/one.sql"
expect_status 2 sh -c "'$qelsql' sql '$dir/e.QEL' --password-file '$dir/folder' <'$dir/one.sql'"
grep -q "cannot read the password file '$dir/folder': Is a directory" "$dir/err" ||
  fail "sql with a directory as password file: $(cat "$dir/err")"
expect_status 2 "$qelsql" info "$dir/e.QEL" --password-file "$dir/missing"
grep -q "cannot read the password file '$dir/missing': No such file or directory" "$dir/err" ||
  fail "missing password file: $(cat "$dir/err")"

# The help says how to replace a database and how leaked space comes back.
expect_status 0 "$qelsql" --help
grep -q -- '--force' "$dir/out" || fail "help does not name --force"
grep -q '^  reclaim ' "$dir/out" || fail "help does not name reclaim"

# Bad usage: status 2 and a usage line.
expect_status 2 "$qelsql" create
grep -q '^usage: qelsql' "$dir/err" || fail "no usage line"
expect_status 2 "$qelsql" create "$dir/d.QEL" --page-size lots
expect_status 2 "$qelsql" info
expect_status 2 "$qelsql" tables
expect_status 2 "$qelsql" check
expect_status 2 "$qelsql" schema "$dir/s.QEL" Persons Visits
expect_status 2 "$qelsql" check "$dir/s.QEL" --page-size 1024
expect_status 2 "$qelsql" frobnicate

[ "$failures" -eq 0 ] || exit 1
echo "qelsql command line: all checks passed"
