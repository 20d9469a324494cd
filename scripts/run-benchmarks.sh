#!/usr/bin/env bash
# run-benchmarks.sh BUILD_DIR: runs every benchmark program and gathers their figure lines.
set -uo pipefail
build=$1
status=0
figures=()
for bench in "$build"/bench/*; do
  [ -f "$bench" ] || continue
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  if output=$("$bench" 2>&1); then
    echo "$output"
    while IFS= read -r line; do figures+=("$line"); done < <(grep '^figure ' <<<"$output")
  else
    echo "$output"
    echo "$(basename "$bench") FAILED" >&2
    status=1
  fi
done
echo "== figures"
printf '%s\n' "${figures[@]}"
exit $status
