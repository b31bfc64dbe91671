#!/bin/sh
# ALTER TABLE ... ADD on a table of ROWS rows, killed with SIGKILL at
# INSTANTS random instants spread over 0 to 1.1 times a whole run, each on a
# fresh copy of the filled file. After each kill, once the shell has opened
# the file for writing, it must list the table alone, the table must hold
# every row with the old columns or the new ones, and `check` must pass. Prints how many kills fell while the ALTER ran, how
# many left the old columns and how many the new, and the time taken.
#
#   alter_kill_run.sh PATH_TO_QELSQL [INSTANTS] [ROWS]
set -u
qelsql=$1
instants=${2:-50}
rows=${3:-150000}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
begin=$(now_ms)

"$qelsql" create "$dir/pristine.QEL" >/dev/null || exit 1
awk -v rows="$rows" 'BEGIN {
  print "CREATE TABLE big (id INTEGER NOT NULL, a VARCHAR(30), b INTEGER, PRIMARY KEY (id));"
  for (k = 0; k < rows; k += 1000) {
    line = "INSERT INTO big VALUES "
    for (i = k; i < k + 1000 && i < rows; i++) line = line (i > k ? ", " : "") "(" i ", '"'"'name" i "'"'"', " i ")"
    print line ";"
  }
}' | "$qelsql" sql "$dir/pristine.QEL" >/dev/null || exit 1

cp "$dir/pristine.QEL" "$dir/big.QEL"
start=$(now_ms)
printf 'ALTER TABLE big ADD (x INTEGER)' | "$qelsql" sql "$dir/big.QEL" >/dev/null || exit 1
whole=$(( $(now_ms) - start ))

want_count="n,s
$rows,$((rows * (rows - 1) / 2))"
killed=0 old=0 new=0 bad=0
i=0
while [ "$i" -lt "$instants" ]; do
  i=$((i + 1))
  cp "$dir/pristine.QEL" "$dir/big.QEL"
  delay=$(awk -v seed="$i" -v ms="$whole" 'BEGIN { srand(seed * 7919); printf "%.3f", rand() * 1.1 * ms / 1000 }')
  printf 'ALTER TABLE big ADD (x INTEGER)' | "$qelsql" sql "$dir/big.QEL" >/dev/null 2>&1 &
  pid=$!
  sleep "$delay"
  if kill -9 "$pid" 2>/dev/null; then killed=$((killed + 1)); fi
  wait "$pid" 2>/dev/null
  problem=""
  # The first open for writing rolls back a commit the kill cut short (until
  # then read-only opens are refused), and drops what the ALTER left.
  count=$(printf 'SELECT COUNT(*) AS n, SUM(id) AS s FROM big' | "$qelsql" sql "$dir/big.QEL" 2>&1)
  [ "$count" = "$want_count" ] || problem="$problem rows [$count]"
  header=$(printf 'SELECT * FROM big WHERE id = 7' | "$qelsql" sql "$dir/big.QEL" 2>&1 | head -1)
  case "$header" in
    id,a,b) old=$((old + 1)) ;;
    id,a,b,x) new=$((new + 1)) ;;
    *) problem="$problem columns [$header]" ;;
  esac
  "$qelsql" check "$dir/big.QEL" >"$dir/check" 2>&1 || problem="$problem check [$(head -3 "$dir/check")]"
  tables=$("$qelsql" tables "$dir/big.QEL" 2>&1)
  [ "$tables" = "big" ] || problem="$problem tables [$tables]"
  if [ -n "$problem" ]; then
    bad=$((bad + 1))
    echo "instant $i (${delay} s):$problem"
  fi
done
echo "rows $rows, whole ALTER ${whole} ms; $instants instants, $killed killed mid-ALTER," \
  "$old ended with the old columns, $new with the new, $bad wrong;" \
  "total $(( ($(now_ms) - begin) / 1000 )) s"
exit $((bad > 0))
