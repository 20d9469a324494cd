#!/usr/bin/env bash
# Every program prints the CMake project's version, and the package changelog's newest entry is
# that version, so a release cannot be packaged under another number.
# usage: version-test.sh VERSION CHANGELOG PROGRAM...
set -uo pipefail
version=$1
changelog=$2
failures=0
for program in "${@:3}"; do
    want="$(basename "$program") $version"
    got=$("$program" --version 2>&1)
    status=$?
    [[ $status -eq 0 && $got == "$want" ]] ||
        { echo "FAIL: $program --version: '$got' (status $status), want '$want'"; failures=$((failures + 1)); }
done
logged=$(dpkg-parsechangelog -l "$changelog" -S Version)
[[ $logged == "$version" ]] ||
    { echo "FAIL: $changelog is at version '$logged', the project at '$version'"; failures=$((failures + 1)); }
((failures == 0)) && echo "version checks passed"
exit $((failures > 0))
