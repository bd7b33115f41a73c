#!/usr/bin/env bash
# Installs what the tests need, builds, starts the database servers (Firebird, PostgreSQL for the
# ODBC data sources), runs every test and stops the servers again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
scripts/with-servers.sh ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure --no-tests=error -j2
