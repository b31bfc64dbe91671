#!/bin/sh
# A statement that fails because of the file says why: the engine's code and
# message, and in them the system's reason (a file size limit, a file
# without write permission). A failure of that kind loses no committed row
# and leaves nothing behind that keeps later connections out.
# Usage: qelsql_file_errors_test.sh PATH_TO_QELSQL
set -u
qelsql=$1
dir=$(mktemp -d)
trap 'chmod -R u+w "$dir"; rm -rf "$dir"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run STATUS FILE STATEMENTS [LIMIT_BLOCKS]: runs the statements with
# --changes, under a file size limit of LIMIT_BLOCKS 512-byte blocks when
# given (the signal for it ignored, so that writes fail with EFBIG).
run() {
  want=$1; file=$2; statements=$3; blocks=${4:-unlimited}
  printf '%s' "$statements" >"$dir/script.sql"
  sh -c 'trap "" XFSZ; ulimit -f "$1" && exec "$2" sql "$3" --changes <"$4"' sh "$blocks" \
    "$qelsql" "$file" "$dir/script.sql" >"$dir/out" 2>"$dir/err"
  got=$?
  [ "$got" -eq "$want" ] ||
    fail "'$(printf '%.60s' "$statements")...' exited $got, expected $want: $(cat "$dir/err")"
}

# An INSERT that needs the file to grow past the limit.
"$qelsql" create "$dir/a.QEL" >/dev/null || fail "create"
run 0 "$dir/a.QEL" "CREATE TABLE t (id INTEGER, s VARCHAR(200))"
size=$(wc -c <"$dir/a.QEL")
# Room for a few growth steps of the file, not for all the rows.
limit=$((size / 512 + 200))
inserts=$(awk 'BEGIN { for (i = 0; i < 2000; i++) printf "INSERT INTO t VALUES (%d, '\''%0190d'\'');\n", i, i }')
run 1 "$dir/a.QEL" "$inserts" "$limit"
grep -Eqx "Qelvorne Engine Error # -1 Error adding record: Cannot Truncate File '$dir/a.QEL' to [0-9]+ bytes\. ErrorCode:27\. ErrorMessage: File too large - Native error: 30370" \
  "$dir/err" || fail "insert past the size limit: $(cat "$dir/err")"
done_rows=$(grep -c '^1 rows affected$' "$dir/out")
[ "$done_rows" -gt 0 ] && [ "$done_rows" -lt 2000 ] || fail "$done_rows rows before the limit"
[ "$(wc -c <"$dir/a.QEL")" -le $((limit * 512)) ] || fail "the file grew past the limit"
run 0 "$dir/a.QEL" "SELECT COUNT(*) AS n FROM t"
[ "$(cat "$dir/out")" = "$(printf 'n\n%s' "$done_rows")" ] ||
  fail "rows after the failure: $(cat "$dir/out"), $done_rows reported done"
"$qelsql" check "$dir/a.QEL" >"$dir/out" || fail "check after the failure: $(cat "$dir/out")"

# The same in one transaction: its commit writes the file.
"$qelsql" create "$dir/b.QEL" >/dev/null || fail "create"
run 0 "$dir/b.QEL" "CREATE TABLE t (id INTEGER, s VARCHAR(200))"
run 1 "$dir/b.QEL" "START TRANSACTION; $inserts COMMIT" "$limit"
grep -q 'ErrorMessage: File too large - Native error: 30370' "$dir/err" ||
  fail "transaction past the size limit: $(cat "$dir/err")"
run 0 "$dir/b.QEL" "SELECT COUNT(*) AS n FROM t"
[ "$(cat "$dir/out")" = "$(printf 'n\n0')" ] || fail "rows of the failed transaction: $(cat "$dir/out")"

# A file without write permission: the statements that change it fail with
# the system's reason, and the file stays as it was, readable by all.
"$qelsql" create "$dir/r.QEL" >/dev/null || fail "create"
run 0 "$dir/r.QEL" "CREATE TABLE kept (a INTEGER); INSERT INTO kept VALUES (1)"
chmod 0444 "$dir/r.QEL"
cp "$dir/r.QEL" "$dir/r.copy"
run 1 "$dir/r.QEL" "CREATE TABLE x (a INTEGER)"
grep -Eqx "Error creating table: 'Cannot Write to file: '$dir/r.QEL' .*ErrorCode:13\. ErrorMessage: Permission denied - Native error: [0-9]+' - Native error: 30248" \
  "$dir/err" || fail "create table on a read-only file: $(cat "$dir/err")"
run 1 "$dir/r.QEL" "DROP TABLE kept"
grep -Eqx "Error dropping table: '.*ErrorCode:13\. ErrorMessage: Permission denied - Native error: [0-9]+' - Native error: 30250" \
  "$dir/err" || fail "drop table on a read-only file: $(cat "$dir/err")"
[ -e "$dir/r.QEL-journal" ] && fail "a failed commit on a read-only file left a journal"
cmp -s "$dir/r.QEL" "$dir/r.copy" || fail "the read-only file changed"
run 0 "$dir/r.QEL" "SELECT a FROM kept"
[ "$(cat "$dir/out")" = "$(printf 'a\n1')" ] || fail "reading after the failures: $(cat "$dir/err")"
"$qelsql" tables "$dir/r.QEL" >"$dir/out" 2>&1 && [ "$(cat "$dir/out")" = kept ] ||
  fail "tables after the failures: $(cat "$dir/out")"

[ "$failures" -eq 0 ] || exit 1
echo "qelsql file errors: all checks passed"
