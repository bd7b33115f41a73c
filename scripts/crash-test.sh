#!/usr/bin/env bash
# The long crash test: kills the runner with SIGKILL at seeded moments spread over large passes
# and checks the branch after each kill and after a rerun. SEED, KILLS, ROWS and TABLE_ROWS may be
# set.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
crashtest=${BUILD_DIR:-build}/tests/crash/vereveda-crashtest
seed=${SEED:-7}
kills=${KILLS:-40}
rows=${ROWS:-4000}
# Products and customers alone copy a table in one statement inside the engine: far more rows
# are needed for the kills to land in the middle of it.
table_rows=${TABLE_ROWS:-100000}
# Every pass with a branch already brought up to date once; then the products pass alone (its
# copy runs row by row), and the whole-catalogue reload of ECF 157 (the branch table is emptied
# first, in the same transaction).
"$crashtest" --kills "$kills" --rows "$rows" --seed "$seed"
"$crashtest" --kills "$kills" --rows "$table_rows" --seed "$((seed + 1))" --passes "produtos clientes"
"$crashtest" --kills "$kills" --rows "$table_rows" --seed "$((seed + 2))" --ecf 157 --passes produtos
# The pre-sales pass alone: its orders commit in groups, and the kills land inside them.
"$crashtest" --kills "$kills" --rows "$((rows * 5))" --seed "$((seed + 3))" --passes prevendas
