#!/usr/bin/env bash
# Runs a preset's tests and prints one line per failing test and the
# summary; everything ctest says goes to BUILD_DIR/test.log, and the tests'
# own output to BUILD_DIR/Testing/Temporary/LastTest.log.
#   tests/run.sh PRESET BUILD_DIR [CTEST_ARGS...]
set -uo pipefail
preset=$1
build=$2
shift 2
log=$build/test.log
ctest --preset "$preset" --no-tests=error -Q --output-log "$log" "$@"
status=$?
# The lists after "The following tests did not run:" and "The following
# tests FAILED:" have a line per test: "<tab>  12 - Suite.Name (Failed)".
sed -n -e 's/^\t *[0-9]* - \(.*(Skipped)\)$/skipped: \1/p' \
  -e 's/^\t *[0-9]* - \(.*\)$/FAILED: \1/p' "$log"
summary=$(grep -E 'tests passed|No tests were found' "$log" | tail -1)
echo "${summary:-ctest ended with status $status}; full log: $log," \
  "test output: $build/Testing/Temporary/LastTest.log"
exit $status
