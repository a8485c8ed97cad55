#!/usr/bin/env bash
# Fails when a tracked C or C++ file differs from .clang-format, naming each
# one; `clang-format -i FILE` fixes it. QV_FORMAT_SKIP may name path prefixes
# to pass over (space separated) for a local run while other work is pending;
# the test command never sets it.
set -euo pipefail
cd "$(dirname "$0")/.."
read -r -a skip <<<"${QV_FORMAT_SKIP:-}"
# The list of files comes from git: without it nothing would be checked.
git ls-files --error-unmatch CMakeLists.txt >/dev/null ||
  { echo "format: git cannot list the files of this checkout" >&2; exit 1; }
unformatted=0
while IFS= read -r -d '' file; do
  for prefix in "${skip[@]}"; do
    if [[ "$file" == "$prefix"* ]]; then continue 2; fi
  done
  if ! clang-format --dry-run -Werror "$file" >/dev/null 2>&1; then
    echo "not formatted: $file (clang-format -i $file)" >&2
    unformatted=1
  fi
done < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if [ "$unformatted" -ne 0 ]; then
  exit 1
fi
echo "format: every C/C++ file follows .clang-format"
