#!/usr/bin/env bash
# Runs a command with the database servers the engine tests need (Firebird, PostgreSQL for the
# ODBC data sources) started for it alone, their settings in the environment, and stops them
# afterwards. The servers are private to the run (own folders, free ports): several runs can go
# at once, beside any server of the machine's own.
set -euo pipefail
cd "$(dirname "$0")/.."
env_file=$(mktemp /tmp/vereveda-servers.XXXXXX.env)
trap 'scripts/stop-servers.sh "$env_file"' EXIT
scripts/start-servers.sh "$env_file"
set -a
# shellcheck disable=SC1090
source "$env_file"
set +a
"$@"
