#!/bin/sh
# A writer killed in the middle of a transaction leaves pages marked used
# that hold nothing. `check` tells them from damage (a warning line, exit 3;
# with damage besides, exit 1); they stay through shared connections, and
# come back through `reclaim` or through `sql` without --multi-user, which
# both need the file alone.
# Usage: qelsql_leaked_pages_test.sh PATH_TO_QELSQL [ROWS]
# ROWS is the size of the transaction that gets killed (200000): the shell
# reads its whole script before it runs it, and a ThreadSanitizer build runs
# out of its own memory on one that long.
set -u
qelsql=$1
rows=${2:-200000}
dir=$(mktemp -d)
victim=
trap '[ -n "$victim" ] && kill -9 "$victim" 2>/dev/null; rm -rf "$dir"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

expect_status() {  # expected-status command...
  want=$1; shift
  "$@" >"$dir/out" 2>"$dir/err"
  got=$?
  [ "$got" -eq "$want" ] || fail "'$*' exited $got, expected $want: $(cat "$dir/out" "$dir/err")"
}
sql() {  # file, statements [, options]: runs them, output in $dir/out
  file=$1; statements=$2; shift 2
  printf '%s' "$statements" | "$qelsql" sql "$file" "$@" >"$dir/out" 2>"$dir/err" ||
    fail "sql '$statements' on $file: $(cat "$dir/err")"
}

# One transaction inserting far more rows than it ever gets to; every
# statement reports itself on the output as it is done.
awk -v n="$rows" 'BEGIN { printf "START TRANSACTION;";
             for (i = 0; i < n; i++) printf "INSERT INTO t VALUES (%d, '\''%0190d'\'');\n", i, i;
             print "COMMIT" }' >"$dir/big.sql"

# make_leak FILE: a database with 100 committed rows in t and the pages of
# a transaction whose process was killed once it had inserted 3000 rows.
make_leak() {
  "$qelsql" create "$1" || fail "create $1"
  rows=$(seq 1 100 | sed 's/.*/(&, '\''committed'\'')/' | paste -sd, -)
  sql "$1" "CREATE TABLE t (id INTEGER, s VARCHAR(200)); INSERT INTO t VALUES $rows"
  progress="$1.progress"
  : >"$progress"
  "$qelsql" sql "$1" --multi-user --changes <"$dir/big.sql" >"$progress" 2>"$dir/victim.err" &
  victim=$!
  waited=0
  while [ "$(wc -l <"$progress")" -lt 3000 ]; do
    if ! kill -0 "$victim" 2>/dev/null; then
      fail "the writer ended before it was killed: $(cat "$dir/victim.err")"
      break
    fi
    waited=$((waited + 1))
    [ "$waited" -gt 1200 ] && { fail "the writer did not get to 3000 rows in 2 minutes"; break; }
    sleep 0.1
  done
  # While the writer is connected, nothing can be given back.
  expect_status 1 "$qelsql" reclaim "$1"
  grep -q "cannot reclaim pages of '$1': another process has it open" "$dir/err" ||
    fail "reclaim while in use: $(cat "$dir/err")"
  kill -9 "$victim"
  wait "$victim" 2>/dev/null
  victim=
}

leak_warning='^warning: [0-9]+ leaked pages \([0-9, .]+\): marked used but holding nothing; `qelsql reclaim` gives them back$'

make_leak "$dir/a.QEL"
expect_status 3 "$qelsql" check "$dir/a.QEL"
[ "$(wc -l <"$dir/out")" -eq 1 ] && grep -Eq "$leak_warning" "$dir/out" ||
  fail "check of leaked pages: $(cat "$dir/out")"
leaked=$(sed 's/^warning: \([0-9]*\) .*/\1/' "$dir/out")
# Shared connections leave the pages alone; the rows are all there.
sql "$dir/a.QEL" "SELECT COUNT(*) AS n FROM t" --multi-user
[ "$(cat "$dir/out")" = "$(printf 'n\n100')" ] || fail "rows after the kill: $(cat "$dir/out")"
expect_status 3 "$qelsql" check "$dir/a.QEL"
size_before=$(wc -c <"$dir/a.QEL")
expect_status 0 "$qelsql" reclaim "$dir/a.QEL"
[ "$(cat "$dir/out")" = "$leaked pages given back" ] ||
  fail "reclaim said [$(cat "$dir/out")], check counted $leaked"
expect_status 0 "$qelsql" check "$dir/a.QEL"
[ "$(cat "$dir/out")" = ok ] || fail "check after reclaim: $(cat "$dir/out")"
[ "$(wc -c <"$dir/a.QEL")" -lt "$size_before" ] || fail "the free tail stayed in the file"
expect_status 0 "$qelsql" reclaim "$dir/a.QEL"
[ "$(cat "$dir/out")" = "0 pages given back" ] || fail "second reclaim: $(cat "$dir/out")"

# `sql` claiming the file gives the pages back before its statements run.
make_leak "$dir/b.QEL"
expect_status 3 "$qelsql" check "$dir/b.QEL"
sql "$dir/b.QEL" "SELECT COUNT(*) AS n FROM t"
[ "$(cat "$dir/out")" = "$(printf 'n\n100')" ] || fail "rows through the claim: $(cat "$dir/out")"
expect_status 0 "$qelsql" check "$dir/b.QEL"
[ "$(cat "$dir/out")" = ok ] || fail "check after sql: $(cat "$dir/out")"

# Damage besides the leak: exit 1, the problem and the warning.
make_leak "$dir/c.QEL"
record_page=$("$qelsql" pages "$dir/c.QEL" | awk '$2 == "TableRecord" { print $1; exit }')
[ -n "$record_page" ] || fail "no record page in c.QEL"
printf '\014' | dd of="$dir/c.QEL" bs=1 seek=$((380 + record_page * 4096 + 8)) conv=notrunc \
  2>/dev/null
expect_status 1 "$qelsql" check "$dir/c.QEL"
grep -qx "page $record_page of table t records is a TableIndex Page, expected a TableRecord Page" \
  "$dir/out" || fail "check of damage and a leak: $(cat "$dir/out")"
grep -Eq "$leak_warning" "$dir/out" || fail "no leak warning beside the damage: $(cat "$dir/out")"

[ "$failures" -eq 0 ] || exit 1
echo "qelsql leaked pages: all checks passed"
