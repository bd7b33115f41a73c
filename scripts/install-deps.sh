#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the program and the tests need (only those missing),
# and any further packages named as arguments.
set -euo pipefail
packages=(
  build-essential cmake pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-ibase libqt6sql6-odbc
  libsqlite3-dev sqlite3 libgl-dev xvfb xauth fonts-dejavu-core systemd
  firebird3.0-server firebird3.0-utils firebird-dev
  unixodbc unixodbc-dev odbcinst odbc-postgresql tdsodbc postgresql
  "$@"
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  # The Firebird server is left stopped; the tests start it with a password of their own.
  echo "firebird3.0-server shared/firebird/enabled boolean false" | "${sudo_cmd[@]}" debconf-set-selections
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
