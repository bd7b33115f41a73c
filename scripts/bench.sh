#!/usr/bin/env bash
# Builds (optimised) and runs the benchmark; extra arguments go to vereveda-bench
# (e.g. --sizes 10000,100000 --orders 1000 for a short run).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD_TYPE=${BUILD_TYPE:-Release} BUILD_DIR=${BUILD_DIR:-build-bench} scripts/build.sh
exec "${BUILD_DIR:-build-bench}/bench/vereveda-bench" "$@"
