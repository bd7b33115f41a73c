#!/usr/bin/env bash
# Installs what the tests need, builds, starts the database servers (Firebird, PostgreSQL for the
# ODBC data sources), runs every test and stops the servers again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
# One run at a time on this machine: the servers listen on fixed loopback ports.
exec 9>/tmp/vereveda-servers.lock
flock 9
env_file=$(mktemp /tmp/vereveda-servers.XXXXXX.env)
trap 'scripts/stop-servers.sh "$env_file"' EXIT
scripts/start-servers.sh "$env_file"
set -a
# shellcheck disable=SC1090
source "$env_file"
set +a
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure --no-tests=error -j2
