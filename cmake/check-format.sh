#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format makes of it; names the files.
set -uo pipefail
cd "$(dirname "$0")/.."
fmt=${CLANG_FORMAT:-clang-format}
out=$(git ls-files -z '*.cpp' '*.h' | xargs -0 -P 8 -n 16 "$fmt" --dry-run -Werror 2>&1)
if [ -n "$out" ]; then
  echo "$out" | grep -o '^[^:]*\.\(cpp\|h\)' | sort -u | sed 's/^/not formatted: /'
  echo "fix with: git ls-files '*.cpp' '*.h' | xargs $fmt -i"
  exit 1
fi
