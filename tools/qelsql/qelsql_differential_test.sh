#!/bin/sh
# Differential check: the same data and the same queries through `qelsql sql`
# and the sqlite3 shell, row for row. Only queries on which the dialect agrees
# with standard SQL belong here: joins and self-joins, NULLs in comparisons
# (also with a sub-query's outer row), IN and NOT IN over sub-queries,
# derived tables, grouping, set operations. Values avoid blanks, commas and
# floats, so the two shells print them alike; headers are not compared
# (repeated names differ by design). Where the dialect differs on purpose
# (NOT IN over a sub-query that holds a NULL, text compared without regard to
# case by IN and MIN/MAX) the data or the queries keep clear of it.
# Usage: qelsql_differential_test.sh PATH_TO_QELSQL
set -u
qelsql=$1
if ! command -v sqlite3 >/dev/null 2>&1; then
  echo "FAIL: the sqlite3 shell is not installed (scripts/setup installs it)"
  exit 1
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

data="
CREATE TABLE emp (id INTEGER, name VARCHAR(10), mgr INTEGER, dept INTEGER);
INSERT INTO emp VALUES (1, 'boss', NULL, 10), (2, 'ann', 1, 10), (3, 'bob', 1, 20),
  (4, 'cy', 2, 20), (5, 'di', 2, NULL), (6, 'ed', 9, 30);
CREATE TABLE a (id INTEGER, k INTEGER, v VARCHAR(10));
INSERT INTO a VALUES (1, 1, 'x'), (2, NULL, NULL), (3, 3, 'z'), (4, 10, 'x');
CREATE TABLE b (id INTEGER, k INTEGER, w VARCHAR(10));
INSERT INTO b VALUES (10, 1, 'x'), (11, NULL, 'y'), (12, 3, NULL), (13, 3, 'z');
CREATE TABLE c (id INTEGER, ks VARCHAR(10));
INSERT INTO c VALUES (1, '1'), (2, '10'), (3, '2'), (4, NULL);
CREATE TABLE o (cust VARCHAR(10), amount INTEGER);
INSERT INTO o VALUES ('a', 10), ('a', 5), ('b', 7), ('c', NULL);
"

# One query a line.
queries="
SELECT emp.name, m.name FROM emp JOIN emp m ON emp.mgr = m.id ORDER BY 1;
SELECT e.name, emp.name FROM emp e JOIN emp ON e.mgr = emp.id ORDER BY 1;
SELECT emp.name, m.name FROM emp LEFT JOIN emp m ON emp.mgr = m.id ORDER BY 1;
SELECT x.id, y.id FROM a x JOIN a y ON x.k = y.k ORDER BY 1, 2;
SELECT a.id, b.id FROM a JOIN a b ON a.k = b.k ORDER BY 1, 2;
SELECT id FROM a WHERE EXISTS (SELECT * FROM b WHERE b.k = a.k) ORDER BY id;
SELECT id FROM a WHERE NOT EXISTS (SELECT * FROM b WHERE b.k = a.k) ORDER BY id;
SELECT id, (SELECT COUNT(*) FROM b WHERE b.k > a.k) AS c FROM a ORDER BY id;
SELECT id, (SELECT COUNT(*) FROM b WHERE b.k <> a.k) AS c FROM a ORDER BY id;
SELECT id, (SELECT COUNT(*) FROM b WHERE b.k <= a.k) AS c FROM a ORDER BY id;
SELECT id FROM a WHERE EXISTS (SELECT * FROM b WHERE b.w <> a.v) ORDER BY id;
SELECT id FROM a WHERE NOT EXISTS (SELECT * FROM b WHERE b.w = a.v) ORDER BY id;
SELECT id FROM a WHERE k IN (SELECT k FROM b) ORDER BY id;
SELECT id FROM a WHERE k NOT IN (SELECT k FROM b WHERE k IS NOT NULL) ORDER BY id;
SELECT id FROM a WHERE v IN (SELECT w FROM b) ORDER BY id;
SELECT id FROM a WHERE v NOT IN (SELECT w FROM b WHERE w IS NOT NULL) ORDER BY id;
SELECT COUNT(*) FROM a WHERE k IN (SELECT k FROM b WHERE id > 10);
SELECT a.id, c.id FROM a JOIN c ON a.k = c.ks ORDER BY 1, 2;
SELECT cust, SUM(amount) AS amount FROM o GROUP BY cust ORDER BY cust;
SELECT UPPER(cust) AS cust, COUNT(*) FROM o GROUP BY cust ORDER BY 1;
SELECT amount * 2 AS amount FROM o WHERE amount IS NOT NULL ORDER BY 1;
SELECT * FROM (SELECT id, name FROM emp) x ORDER BY id;
SELECT x.* FROM (SELECT id, mgr FROM emp WHERE mgr IS NOT NULL) x ORDER BY id;
SELECT c * 2 AS m FROM (SELECT COUNT(*) AS c FROM emp) x;
SELECT a, a + 1 AS b FROM (SELECT id AS a FROM emp) x ORDER BY 1;
SELECT n, COUNT(*) FROM (SELECT dept AS n FROM emp) x GROUP BY n ORDER BY 1;
SELECT x.d, x.c FROM (SELECT dept AS d, COUNT(*) AS c FROM emp GROUP BY dept) x WHERE x.c > 1 ORDER BY 1;
SELECT * FROM (SELECT DISTINCT dept FROM emp WHERE dept IS NOT NULL) x ORDER BY 1;
SELECT x.name, y.name FROM (SELECT id, name FROM emp) x JOIN (SELECT id, name, mgr FROM emp) y ON y.mgr = x.id ORDER BY 2;
SELECT emp.* FROM emp WHERE id < 3 ORDER BY id;
SELECT *, id FROM emp WHERE id = 1;
SELECT a.id, b.id FROM a JOIN b ON a.k = b.k AND EXISTS (SELECT * FROM c WHERE c.id = a.id) ORDER BY 1, 2;
SELECT dept, COUNT(*), MIN(name), MAX(name) FROM emp GROUP BY dept ORDER BY 1;
SELECT dept, COUNT(mgr) FROM emp GROUP BY dept HAVING COUNT(*) > 1 ORDER BY 1;
SELECT id FROM a UNION SELECT id FROM c ORDER BY 1;
SELECT id FROM a EXCEPT SELECT id FROM c ORDER BY 1;
SELECT id FROM a INTERSECT SELECT id FROM c ORDER BY 1;
SELECT e.name FROM emp e LEFT JOIN emp m ON e.mgr = m.id WHERE m.id IS NULL ORDER BY 1;
SELECT name FROM emp WHERE mgr = (SELECT id FROM emp WHERE name = 'boss') ORDER BY 1;
"

"$qelsql" create "$dir/q.QEL" >/dev/null || fail "qelsql create"
printf '%s' "$data" | "$qelsql" sql "$dir/q.QEL" >"$dir/out" 2>"$dir/err" ||
  fail "qelsql could not load the data: $(cat "$dir/err")"
printf '%s' "$data" | sqlite3 "$dir/s.db" 2>"$dir/err" ||
  fail "sqlite3 could not load the data: $(cat "$dir/err")"

printf '%s\n' "$queries" | while IFS= read -r query; do
  [ -n "$query" ] || continue
  # qelsql prints a header line first; sqlite3 prints none.
  printf '%s' "$query" | "$qelsql" sql "$dir/q.QEL" >"$dir/q.out" 2>"$dir/q.err"
  status=$?
  if [ $status -ne 0 ]; then
    echo "FAIL: $query: qelsql exited $status: $(cat "$dir/q.err")"
    continue
  fi
  tail -n +2 "$dir/q.out" >"$dir/q.rows"
  sqlite3 -csv "$dir/s.db" "$query" >"$dir/s.rows" 2>"$dir/s.err" || {
    echo "FAIL: $query: sqlite3 refused it: $(cat "$dir/s.err")"
    continue
  }
  cmp -s "$dir/q.rows" "$dir/s.rows" ||
    echo "FAIL: $query: qelsql gave [$(tr '\n' ' ' <"$dir/q.rows")], sqlite3 [$(tr '\n' ' ' <"$dir/s.rows")]"
done >"$dir/report"
cat "$dir/report"
failures=$((failures + $(grep -c '^FAIL' "$dir/report")))
[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "ok"
