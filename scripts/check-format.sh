#!/usr/bin/env bash
# Fails, naming the files, when a tracked C++ file differs from what .clang-format makes of it.
# Fix with: git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
if ! out=$(git ls-files -z '*.cpp' '*.h' |
  xargs -0 -n 40 -P "$(nproc)" clang-format --dry-run --Werror 2>&1); then
  echo "not formatted with .clang-format (clang-format -i FILE):"
  grep -oE '^[^:]+\.(cpp|h):' <<<"$out" | sort -u | sed 's/:$//; s/^/  /'
  exit 1
fi
