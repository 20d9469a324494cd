#!/usr/bin/env bash
# Checks that every C++ file under src, tools, tests and bench is formatted with the repo's
# .clang-format. With --fix, formats them in place instead. Exit status 1 lists the files
# that differ.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- 'src/*' 'tools/*' 'tests/*' 'bench/*' |
                     grep -E '\.(cpp|cc|h|hpp)$')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! clang-format --dry-run -Werror "${files[@]}"; then
  echo "format: the files above differ from .clang-format; run scripts/check-format.sh --fix" >&2
  exit 1
fi
echo "format: ${#files[@]} files clean"
