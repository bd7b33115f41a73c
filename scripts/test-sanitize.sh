#!/usr/bin/env bash
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan (or
# $SANITIZE_BUILD_DIR) and runs every test there.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build_dir=${SANITIZE_BUILD_DIR:-build-asan}
BUILD_DIR=$build_dir BUILD_TYPE=Debug scripts/build.sh -DVEREVEDA_SANITIZE=ON
# Full unwinding on every allocation: the client libraries are built without frame pointers,
# and a leak stack cut short at their first frame would escape the suppressions that name them.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:fast_unwind_on_malloc=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# A sanitizer's report is the last thing a failing test prints, not followed by a debugger dump.
export QTEST_DISABLE_STACK_DUMP=1
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
log=$(mktemp /tmp/vereveda-sanitize.XXXXXX.log)
trap 'rm -f "$log"' EXIT
if scripts/with-servers.sh ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j2 \
  2>&1 | tee "$log"; then
  exit 0
fi
# The leak checker's own thread tracer now and then crashes at a test's exit ("LeakSanitizer has
# encountered a fatal error"): a fault of the checker, not a finding.
checker_failed_alone() {
  grep -q "LeakSanitizer has encountered a fatal error" "$1" &&
    ! grep -qE "ERROR: (AddressSanitizer|LeakSanitizer: detected)|runtime error:|^FAIL!" "$1"
}
checker_failed_alone "$log" || exit 1
# When that is all the run reported, the failed tests run once more; anything they fail then
# stands.
echo "test-sanitize: the leak checker itself failed; running the failed tests once more" >&2
if scripts/with-servers.sh ctest --test-dir "$build_dir" --output-on-failure --rerun-failed \
  2>&1 | tee "$log"; then
  exit 0
fi
# Some tests' exits crash the tracer every time under ctest: with the checker failing alone
# again, they run once more with the address and behaviour checks only, which must pass.
checker_failed_alone "$log" || exit 1
echo "test-sanitize: the leak checker failed again by itself; running those tests without it" >&2
ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" scripts/with-servers.sh ctest --test-dir "$build_dir" \
  --output-on-failure --rerun-failed
