#!/usr/bin/env bash
# Rates the scheduled run's unit with systemd's own analysis, as installed (no running systemd
# needed), and requires "OK" or better; checks that a hung run ends (a finite start time limit on
# a oneshot), that systemd-analyze verify takes the unit as shipped without a word, and that a
# drop-in can move that limit.
# Exit 77: skipped (no systemd-analyze, or one without --offline).
set -euo pipefail
unit=${1:?usage: service_security.sh UNIT_FILE}
if ! command -v systemd-analyze >/dev/null; then
  echo "skipped: systemd-analyze is missing (Debian package systemd)"
  exit 77
fi
if ! report=$(systemd-analyze security --offline=yes --no-pager "$unit" 2>&1); then
  if grep -q -- "--offline" <<<"$report"; then
    echo "skipped: this systemd-analyze has no --offline"
    exit 77
  fi
  echo "$report"
  exit 1
fi
overall=$(grep "Overall exposure level" <<<"$report")
echo "$overall"
if ! grep -qE ": [0-9.]+ (OK|SAFE|PERFECT)" <<<"$overall"; then
  grep "✗" <<<"$report"
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$unit" "$work/vereveda.service"
limit() { sed -n 's/^TimeoutStartSec=//p' "$1" | tail -1; }
start_limit=$(limit "$work/vereveda.service")
case $start_limit in
  "" | infinity | 0)
    echo "the unit sets no time limit on a run (TimeoutStartSec=$start_limit)"
    exit 1
    ;;
esac
verify() {
  systemd-analyze verify --man=no "$work/vereveda.service" 2>&1
}
# The unit as shipped, its limit included, passes systemd's own check without a word.
if ! out=$(verify) || [[ -n $out ]]; then
  echo "systemd-analyze verify (as shipped): $out"
  exit 1
fi
# The limit as a drop-in sets it, accepted by systemd.
mkdir "$work/vereveda.service.d"
printf '[Service]\nTimeoutStartSec=6h\n' >"$work/vereveda.service.d/limit.conf"
if ! out=$(verify) || [[ -n $out ]]; then
  echo "systemd-analyze verify: $out"
  exit 1
fi
# The check reads the drop-in: a limit it cannot take is reported.
printf '[Service]\nTimeoutStartSec=three hours\n' >"$work/vereveda.service.d/limit.conf"
if ! grep -q TimeoutStartSec <<<"$(verify)"; then
  echo "systemd-analyze verify did not read the drop-in"
  exit 1
fi
