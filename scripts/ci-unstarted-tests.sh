#!/usr/bin/env bash
# Succeeds when every test that failed in the last CTest run of a build folder failed before any of
# its code ran, because the dynamic loader found no memory for it; such a test is worth one more run
# on its own. Any other failure, or none recorded, makes it fail.
#   scripts/ci-unstarted-tests.sh <build folder>
set -uo pipefail
build="${1:?build folder}"
log="$build/Testing/Temporary/LastTest.log"
failed="$build/Testing/Temporary/LastTestsFailed.log"
[[ -s "$log" && -s "$failed" ]] || exit 1

while IFS=: read -r _ name; do
  [[ -n "$name" ]] || continue
  awk -v want="$name" '
    /^[0-9]+\/[0-9]+ Test: / { inside = ($3 == want); next }
    inside && !/^Command: / && /error while loading shared libraries: .*Cannot allocate memory/ { found = 1 }
    END { exit found ? 0 : 1 }' "$log" || exit 1
done <"$failed"
