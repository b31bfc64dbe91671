#!/usr/bin/env bash
# The layer check on a small tree: an include up the table and an include of
# test support are refused with their place; includes down the table pass.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/cmake" "$tree/engine/core/values" "$tree/engine/api" "$tree/engine/storage/pages"
cp "$here/cmake/layers.txt" "$tree/cmake/"
printf '#include "engine/core/values/field_types.h"\n' >"$tree/engine/api/qel_table.h"
printf '#pragma once\n' >"$tree/engine/core/values/field_types.h"
# A test beside the code may include anything.
printf '#include "engine/api/qel_table.h"\n#include "testing/engine/x.h"\n' \
  >"$tree/engine/core/values/field_types_test.cpp"

status=0
out=$(QEL_LAYERS_ROOT="$tree" python3 "$here/scripts/check_layers") || status=$?
[ "$status" -eq 0 ] || { echo "a clean tree failed ($status): $out"; exit 1; }

printf '#pragma once\n#include "engine/api/qel_table.h"\n' >"$tree/engine/core/values/field_types.h"
printf '#include "testing/engine/storage_test_util.h"\n' >"$tree/engine/storage/pages/page.cpp"
status=0
out=$(QEL_LAYERS_ROOT="$tree" python3 "$here/scripts/check_layers") || status=$?
expected='engine/core/values/field_types.h:2: layer values includes "engine/api/qel_table.h" of the higher layer components
engine/storage/pages/page.cpp:1: includes test support "testing/engine/storage_test_util.h"
check_layers: 2 include(s) go up the layer table (cmake/layers.txt)'
if [ "$status" -ne 1 ] || [ "$out" != "$expected" ]; then
  echo "expected exit 1 and:"; echo "$expected"; echo "got exit $status and:"; echo "$out"
  exit 1
fi
echo "ok"
