#!/bin/sh
# ALTER TABLE ... ADD through the shell, ended by SIGKILL while it copies the
# rows, and failing on a full file system: afterwards the shell lists the
# table alone, it holds every row with either the old columns or the new
# ones, and `check` passes. The full file system is a small tmpfs, mounted
# only where the test may mount (as root); elsewhere that part is skipped.
# Usage: qelsql_alter_crash_test.sh PATH_TO_QELSQL
set -u
qelsql=$1
dir=$(mktemp -d)
mnt=""
cleanup() {
  if [ -n "$mnt" ]; then
    umount "$mnt" 2>/dev/null
    rmdir "$mnt"
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# expect_table FILE ROWS HEADER_OLD HEADER_NEW WHAT: the first open for writing
# finds the table `big`, the only one listed, holding ROWS rows with ids
# 0 .. ROWS-1, its header one of the two, and the file passes the check. Sets
# `shape` to old or new. (Before that open, a commit the crash cut short keeps
# read-only opens out until it is rolled back.)
expect_table() {
  file=$1; rows=$2; old=$3; new=$4; what=$5
  printf 'SELECT COUNT(*) AS n, SUM(id) AS s FROM big' | "$qelsql" sql "$file" >"$dir/count" 2>&1 ||
    fail "$what: count failed: $(cat "$dir/count")"
  want="n,s
$rows,$((rows * (rows - 1) / 2))"
  [ "$(cat "$dir/count")" = "$want" ] || fail "$what: rows [$(cat "$dir/count")], expected [$want]"
  header=$(printf 'SELECT * FROM big WHERE id = 7' | "$qelsql" sql "$file" 2>&1 | head -1)
  if [ "$header" = "$old" ]; then
    shape=old
  elif [ "$header" = "$new" ]; then
    shape=new
  else
    shape=none
    fail "$what: columns [$header]"
  fi
  "$qelsql" check "$file" >"$dir/check" 2>&1 || fail "$what: check failed: $(cat "$dir/check")"
  tables=$("$qelsql" tables "$file" 2>&1)
  [ "$tables" = "big" ] || fail "$what: tables listed [$tables]"
}

# --- killed while the rows are copied ---
rows=40000
"$qelsql" create "$dir/pristine.QEL" >/dev/null || fail "create"
awk -v rows=$rows 'BEGIN {
  print "CREATE TABLE big (id INTEGER NOT NULL, a VARCHAR(30), b INTEGER, PRIMARY KEY (id));"
  for (k = 0; k < rows; k += 1000) {
    line = "INSERT INTO big VALUES "
    for (i = k; i < k + 1000; i++) line = line (i > k ? ", " : "") "(" i ", '"'"'name" i "'"'"', " i ")"
    print line ";"
  }
}' | "$qelsql" sql "$dir/pristine.QEL" >/dev/null || fail "fill"

cp "$dir/pristine.QEL" "$dir/big.QEL"
start=$(now_ms)
printf 'ALTER TABLE big ADD (x INTEGER)' | "$qelsql" sql "$dir/big.QEL" >/dev/null 2>&1 ||
  fail "a whole ALTER failed"
whole=$(( $(now_ms) - start ))
expect_table "$dir/big.QEL" $rows "id,a,b" "id,a,b,x" "whole run"
[ "$shape" = new ] || fail "a whole run did not give the new columns"

# Kills at a quarter, half and three quarters of a whole run.
killed=0
for quarter in 1 2 3; do
  cp "$dir/pristine.QEL" "$dir/big.QEL"
  rm -f "$dir/big.QEL"-* 2>/dev/null
  printf 'ALTER TABLE big ADD (x INTEGER)' | "$qelsql" sql "$dir/big.QEL" >/dev/null 2>&1 &
  pid=$!
  sleep "$(awk -v ms=$((whole * quarter / 4)) 'BEGIN { printf "%.3f", ms / 1000 }')"
  if kill -9 "$pid" 2>/dev/null; then killed=$((killed + 1)); fi
  wait "$pid" 2>/dev/null
  expect_table "$dir/big.QEL" $rows "id,a,b" "id,a,b,x" "killed at $quarter/4"
  echo "killed at $quarter/4 of ${whole} ms: $shape columns"
done
# The kills must have fallen while the ALTER ran.
[ "$killed" -gt 0 ] || fail "no kill fell while the ALTER ran (whole run ${whole} ms)"

# --- a full file system ---
if [ "$(id -u)" = 0 ] && mnt=$(mktemp -d) && mount -t tmpfs -o size=1m tmpfs "$mnt" 2>/dev/null; then
  "$qelsql" create "$mnt/f.QEL" >/dev/null || fail "create on tmpfs"
  awk 'BEGIN {
    printf "CREATE TABLE big (id INTEGER NOT NULL, a VARCHAR(300), b INTEGER, PRIMARY KEY (id)); INSERT INTO big (id, a, b) VALUES "
    for (i = 0; i < 300; i++) {
      t = ""; for (j = 0; j < 40; j++) t = t "r" j " "
      printf "%s(%d, '"'"'%s'"'"', %d)", (i ? ", " : ""), i, substr(t, 1, 200), i
    }
  }' | "$qelsql" sql "$mnt/f.QEL" >/dev/null || fail "fill on tmpfs"
  avail=$(( $(stat -f -c '%a*%S' "$mnt") ))
  head -c $((avail - 16384)) /dev/zero >"$mnt/filler" 2>/dev/null
  printf 'ALTER TABLE big ADD (c1 INTEGER)' | "$qelsql" sql "$mnt/f.QEL" >"$dir/out" 2>"$dir/err"
  status=$?
  [ "$status" -eq 1 ] || fail "ALTER on a full disk exited $status: $(cat "$dir/err")"
  grep -q 'No space left on device' "$dir/err" ||
    fail "ALTER on a full disk: no cause in [$(cat "$dir/err")]"
  grep -q 'Native error: 30347' "$dir/err" ||
    fail "ALTER on a full disk: not the restructure error in [$(cat "$dir/err")]"
  # Once space is given back (the undo of a commit that failed may need it).
  rm -f "$mnt/filler"
  expect_table "$mnt/f.QEL" 300 "id,a,b" "id,a,b,c1" "space freed"
  [ "$shape" = old ] || fail "a failed ALTER changed the table"
else
  echo "full file system part skipped: cannot mount a tmpfs here"
fi

[ "$failures" -eq 0 ] && echo "all passed"
exit $((failures > 0))
