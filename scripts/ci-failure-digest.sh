#!/usr/bin/env bash
# Prints, for each test that failed in the last CTest run of a build folder, only what says why:
# gtest failures with their messages, the failed-test lines and the head of each sanitizer report.
# CI output is long and shown cut; this goes last so the cause is always in view.
set -uo pipefail
build="${1:?build folder}"
log="$build/Testing/Temporary/LastTest.log"
failed="$build/Testing/Temporary/LastTestsFailed.log"
[[ -f "$log" && -f "$failed" ]] || exit 0

echo
echo "==== why the tests in $build failed ===="
while IFS=: read -r _ name; do
  [[ -n "$name" ]] || continue
  echo "---- $name"
  # The test's own section of the log: from its "Test: name" header to the next separator pair.
  awk -v want="$name" '
    /^[0-9]+\/[0-9]+ Test: / { inside = ($3 == want); next }
    inside' "$log" |
    awk '
      # A gtest failure: the location line and the message under it.
      / Failure$/ { print; left = 8; next }
      left > 0 { print; left--; next }
      /^\[  FAILED  \]/ { print; next }
      # A process that never started: why the loader gave up.
      /error while loading shared libraries/ { print; next }
      # A sanitizer report: its headline, then our own frames of its first stacks.
      /ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:|SUMMARY: / { print; frames = 40; next }
      /^(Direct|Indirect) leak/ { print; frames = 40; next }
      frames > 0 && /^ +#[0-9]+ / { frames--; if ($0 !~ /\/usr\/(include|lib)|libsanitizer|libQt6|libstdc/) print; next }
    ' | cut -c1-220 | head -n 80
done < "$failed"
