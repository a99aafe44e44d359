#!/usr/bin/env bash
# Fails, naming the files, when a C++ file differs from what clang-format
# makes of it with the house .clang-format. The folder to check is the tree
# (default) or the one given.
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root" || exit 2
format=${CLANG_FORMAT:-clang-format}
command -v "$format" >/dev/null || { echo "clang-format not found" >&2; exit 2; }
bad=()
while IFS= read -r -d '' file; do
  if ! "$format" --dry-run --Werror "$file" >/dev/null 2>&1; then
    bad+=("$file")
  fi
done < <(find . \( -name build -o -name .git \) -prune -o \( -name '*.cpp' -o -name '*.h' \) -type f -print0)
if ((${#bad[@]})); then
  printf 'not formatted (run: clang-format -i %s)\n' "${bad[@]}"
  exit 1
fi
echo "format: every file as clang-format makes it"
