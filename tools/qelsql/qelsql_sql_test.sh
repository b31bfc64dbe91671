#!/bin/sh
# Runs `qelsql sql` as scripts and tools do and checks its output, its error
# stream and its exit status. The scripts create their own tables.
# Usage: qelsql_sql_test.sh PATH_TO_QELSQL
set -u
qelsql=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run STATUS SCRIPT [ARGS...]: runs the script on $dir/a.QEL.
run() {
  want=$1; script=$2; shift 2
  printf '%s' "$script" | "$qelsql" sql "$dir/a.QEL" "$@" >"$dir/out" 2>"$dir/err"
  got=$?
  [ "$got" -eq "$want" ] || fail "'$script' exited $got, expected $want: $(cat "$dir/err")"
}
same() {  # file, expected text, what
  printf '%s' "$2" >"$dir/want"
  cmp -s "$1" "$dir/want" || fail "$3: got [$(cat "$1")], expected [$2]"
}
has() {  # file, line expected in it, what
  grep -qxF -- "$2" "$1" || fail "$3: no line [$2] in [$(cat "$1")]"
}

"$qelsql" create "$dir/a.QEL" >/dev/null || fail "create"

# Table N (n) with a unique index, holding 1 .. 1000, in the database given
# as `qualifier` (empty: this one).
numbers() {
  rows=$(seq 1 1000 | sed 's/.*/(&)/' | paste -sd, -)
  printf 'CREATE TABLE %sN (n INTEGER, UNIQUE INDEX ByN (n)); INSERT INTO %sN VALUES %s' \
    "$1" "$1" "$rows"
}
run 0 "$(numbers '')"

values="INSERT INTO v VALUES (1, 'a,b', DATE '2011-03-05', TIME '13:45:00', TIMESTAMP '2011-03-05 13:45:00', TRUE, 0.1, 12.5); INSERT INTO v VALUES (NULL, 'say \"hi\"', NULL, TIME '00:00:00', NULL, FALSE, 2.0, 3);"
result='i,s,d,t,dt,b,f,c
1,"a,b",2011-03-05,13:45:00,2011-03-05 13:45:00,TRUE,0.1,12.5
,"say ""hi""",,00:00:00,,FALSE,2,3

i
'
run 0 "CREATE TABLE v (i INTEGER, s VARCHAR(20), d DATE, t TIME, dt DATETIME, b BOOLEAN, f FLOAT, c CURRENCY); $values SELECT * FROM v; SELECT i FROM v WHERE i > 5" --changes
same "$dir/out" "0 rows affected
1 rows affected
1 rows affected
$result" "result sets with --changes"
same "$dir/err" "" "stderr of a good script"

# Without --changes only the result sets print.
run 0 "SELECT * FROM v; SELECT i FROM v WHERE i > 5"
same "$dir/out" "$result" "result sets"

# The first failure: message with its position in the whole script, status
# 1, earlier statements done, later ones not.
run 1 "SELECT i FROM v; SELEC 1; DELETE FROM v"
same "$dir/out" "i
1

" "output before the failure"
same "$dir/err" "SQL token expected, but 'SELEC' found at line 1, column 18 - Native error: 30154
" "failure message"
run 0 "SELECT COUNT(*) AS n FROM v"
same "$dir/out" "n
2
" "rows kept after the failure"

# Positions count over the whole script, across lines.
run 1 "SELECT i FROM v;
  INSERT INTO v (i, s) VALUES (7, 'x'), (8)"
same "$dir/err" "Number of field names does not equal the number of field values: 2 <> 1. Found at line 2, column 41 - Native error: 20259
" "row with too few values"
run 0 "SELECT COUNT(*) AS n FROM v"
same "$dir/out" "n
2
" "nothing inserted by a failed VALUES list"

# Passwords are never echoed.
run 1 "SELECT * FROM \"other.QEL\".t PASSWORD hunter2"
grep -q "Native error: 30178" "$dir/err" || fail "password error: $(cat "$dir/err")"
if grep -q hunter2 "$dir/out" "$dir/err"; then fail "the password was echoed"; fi

# A transaction left open is rolled back; a committed one stays.
run 0 "START TRANSACTION; DELETE FROM v; SELECT COUNT(*) AS n FROM v" --changes
same "$dir/out" "0 rows affected
2 rows affected
n
0
" "delete inside a transaction"
run 0 "SELECT COUNT(*) AS n FROM v"
same "$dir/out" "n
2
" "open transaction rolled back at the end"
run 0 "START TRANSACTION; INSERT INTO v (i) VALUES (9); COMMIT WORK FLUSH; SELECT i FROM v WHERE i = 9"
same "$dir/out" "i
9
" "committed insert"

run 0 "START TRANSACTION; INSERT INTO v (i) VALUES (10); ROLLBACK; SELECT COUNT(*) AS n FROM v WHERE i = 10"
same "$dir/out" "n
0
" "rolled back insert"
run 1 "START TRANSACTION; START TRANSACTION"
grep -q "already within a transaction" "$dir/err" || fail "second START TRANSACTION: $(cat "$dir/err")"

# UPDATE of a unique key, counted, leaves every key once.
run 0 "UPDATE N SET n = n + 1000 WHERE n > 500; SELECT MIN(n) AS lo, MAX(n) AS hi, COUNT(*) AS c FROM N" --changes
same "$dir/out" "500 rows affected
lo,hi,c
1,2000,1000
" "update of a unique key"

# A quoted database file name qualifies a table of another file.
"$qelsql" create "$dir/b.QEL" >/dev/null || fail "create b"
run 0 "$(numbers "\"$dir/b.QEL\".")"
run 0 "SELECT COUNT(*) AS n FROM \"$dir/b.QEL\".N"
same "$dir/out" "n
1000
" "a table created in another database file"
run 0 "DELETE FROM \"$dir/b.QEL\".N WHERE n > 10; SELECT COUNT(*) AS n FROM \"$dir/b.QEL\".N"
same "$dir/out" "n
10
" "a table of another database file"
run 0 "SELECT COUNT(*) AS n FROM N"
same "$dir/out" "n
1000
" "the other file's table is not this one's"

# The data definition statements, as the schema shows their tables.
run 0 "CREATE TABLE visit (no AUTOINC(WORD, INCREMENT 2, STARTVALUE 10, MAXVALUE 14), who VARCHAR(30) NOT NULL, code CHAR(4) UNIQUE, PRIMARY KEY (no), INDEX (who DESC NOCASE));
CREATE TABLE d (n INTEGER DEFAULT 7 NOT NULL, m INTEGER DEFAULT 7, s VARCHAR(20) DEFAULT 'say \"hi\"', d DATE DEFAULT CURRENT_DATE, x INTEGER DEFAULT NULL, f FLOAT MINVALUE 0.5)"
"$qelsql" schema "$dir/a.QEL" visit >"$dir/out" 2>"$dir/err" || fail "schema visit: $(cat "$dir/err")"
# The counter starts one step below the first number.
has "$dir/out" "  FIELD no AUTOINCWORD INITIAL 8 INCREMENT 2 MAX 14" "autoinc column"
has "$dir/out" "  FIELD who STRING(30) NOT NULL" "NOT NULL column"
has "$dir/out" "  INDEX C_PK\$no (no SIZE 20) PRIMARY UNIQUE" "primary key index"
grep -q "^  INDEX C_Unique\$code (code SIZE [0-9]*) UNIQUE$" "$dir/out" || fail "unique index: $(cat "$dir/out")"
grep -q "^  INDEX i\$who (who DESC NOCASE SIZE [0-9]*)$" "$dir/out" || fail "who index: $(cat "$dir/out")"
"$qelsql" schema "$dir/a.QEL" d >"$dir/out" 2>"$dir/err" || fail "schema d: $(cat "$dir/err")"
has "$dir/out" "  FIELD n INTEGER NOT NULL DEFAULT 7" "integer default"
has "$dir/out" "  FIELD m INTEGER DEFAULT 7" "integer default"
has "$dir/out" "  FIELD x INTEGER" "DEFAULT NULL is no default"
run 0 "INSERT INTO visit (who, code) VALUES ('ann', 'a'); INSERT INTO visit (who, code) VALUES ('bob', 'b'); INSERT INTO visit (who, code) VALUES ('cy', 'c'); SELECT [no] FROM visit ORDER BY [no]"
same "$dir/out" "no
10
12
14
" "autoinc numbers"
run 1 "INSERT INTO visit (who, code) VALUES ('dee', 'd')"
grep -q "Native error: 20160" "$dir/err" || fail "autoinc past its maximum: $(cat "$dir/err")"
run 1 "INSERT INTO d (f) VALUES (0.2)"
run 0 "INSERT INTO d (f) VALUES (0.7); SELECT n, m, s, x, f FROM d; SELECT COUNT(*) AS today FROM d WHERE d = CURRENT_DATE"
same "$dir/out" "n,m,s,x,f
7,7,\"say \"\"hi\"\"\",,0.7

today
1
" "defaults of a new row"
run 0 "DROP TABLE IF EXISTS nosuch; DROP TABLE nosuch; DROP TABLE d; TRUNCATE visit; SELECT COUNT(*) AS n FROM visit"
same "$dir/out" "n
0
" "truncate"
"$qelsql" tables "$dir/a.QEL" >"$dir/out" 2>&1
same "$dir/out" "N
v
visit
" "tables after the drops"

# --multi-user shares the file: two scripts' changes both land, and the
# options combine in any order.
run 0 "INSERT INTO v (i) VALUES (21)" --multi-user --changes
same "$dir/out" "1 rows affected
" "multi-user insert"
run 0 "INSERT INTO v (i) VALUES (22); SELECT COUNT(*) AS n FROM v WHERE i > 20" --changes --multi-user
same "$dir/out" "1 rows affected
n
2
" "second multi-user script sees the first one's row"
run 0 "DELETE FROM v WHERE i > 20"

# Bad usage exits 2; a missing file 1 with the engine's message.
# A BLOB value set to NULL by UPDATE gives its space back as DELETE does: the
# page of the table's last small value is freed, and a value set to NULL
# beside others leaves no entry behind on its page.
"$qelsql" create "$dir/blob.QEL" >/dev/null || fail "create blob.QEL"
printf "CREATE TABLE x (k INTEGER, b BLOB); INSERT INTO x VALUES (1, MIMETOBIN('cmVnaXN0cnk=')), (2, MIMETOBIN('cmVnaXN0cnk='))" |
  "$qelsql" sql "$dir/blob.QEL" >/dev/null 2>"$dir/err" || fail "blob table: $(cat "$dir/err")"
for step in "UPDATE x SET b = NULL WHERE k = 1" "UPDATE x SET b = NULL"; do
  printf '%s' "$step" | "$qelsql" sql "$dir/blob.QEL" >/dev/null 2>"$dir/err" || fail "$step: $(cat "$dir/err")"
  "$qelsql" check "$dir/blob.QEL" >"$dir/out" 2>&1
  same "$dir/out" "ok
" "check after $step"
done
printf 'SELECT k, b FROM x' | "$qelsql" sql "$dir/blob.QEL" >"$dir/out" 2>"$dir/err"
same "$dir/out" "k,b
1,
2,
" "BLOBs set to NULL"
"$qelsql" pages "$dir/blob.QEL" >"$dir/out" 2>&1
grep -q "TableBlob Page.* yes$" "$dir/out" && fail "a BLOB page stays in use: $(cat "$dir/out")"

printf 'SELECT 1' | "$qelsql" sql >/dev/null 2>&1; [ $? -eq 2 ] || fail "no FILE: not 2"
printf 'SELECT 1' | "$qelsql" sql "$dir/a.QEL" --bogus >/dev/null 2>&1
[ $? -eq 2 ] || fail "unknown option: not 2"
printf 'SELECT 1' | "$qelsql" sql "$dir/a.QEL" extra >/dev/null 2>&1
[ $? -eq 2 ] || fail "extra argument: not 2"
printf 'SELECT 1' | "$qelsql" sql "$dir/a.QEL" --multi-user=yes >/dev/null 2>&1
[ $? -eq 2 ] || fail "--multi-user with a value: not 2"
printf 'SELECT 1' | "$qelsql" sql --multi-user >/dev/null 2>&1
[ $? -eq 2 ] || fail "--multi-user without FILE: not 2"
printf 'SELECT 1' | "$qelsql" sql "$dir/missing.QEL" >/dev/null 2>"$dir/err"
[ $? -eq 1 ] || fail "missing file: not 1"
grep -q "Database file '.*missing.QEL' does not exist" "$dir/err" || fail "missing file: $(cat "$dir/err")"

[ "$failures" -eq 0 ] || exit 1
echo "ok"
