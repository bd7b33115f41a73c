#!/usr/bin/env bash
# The Debian package on this machine, as a new branch would get it: built with cpack, installed
# with dpkg, set up by the steps of docs/operacao.md for a branch of the embedded kind (the shared
# Vadedudu.ini, the group shared by a staff user and the service, the folders' rights), passes run
# as the service runs them and as the staff user from the home folder, then purged: nothing the
# package made may be left, and the administrator's Vadedudu.ini must be.
#   tests/package/package_lifecycle.sh BUILD_DIR
# Needs root and dpkg; exits 77 (skipped, with the reason) where it cannot run, and leaves alone
# a machine where the package, its user or its folder are already there.
set -euo pipefail

build_dir=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
skip() { echo "SKIPPED: $*"; exit 77; }

[ "$(id -u)" = 0 ] || skip "needs root (dpkg -i and adduser); run it as root or in a container"
for tool in dpkg dpkg-deb cpack adduser deluser runuser; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

# One run at a time on a machine, whichever build tree it comes from.
exec 9>/var/lock/vereveda-package-test.lock
flock 9

if dpkg-query -W -f='${Status}' vereveda 2>/dev/null | grep -q 'installed\|config-files'; then
  skip "vereveda is already installed on this machine"
fi
getent passwd vereveda >/dev/null && skip "a user vereveda already exists on this machine"
getent group vereveda >/dev/null && skip "a group vereveda already exists on this machine"
[ -e /etc/vereveda ] && skip "/etc/vereveda already exists on this machine"

staff=vereveda-loja-teste
getent passwd "$staff" >/dev/null && skip "a user $staff already exists on this machine"

work=$(mktemp -d /var/tmp/vereveda-package.XXXXXX)
installed=0
cleanup() {
  set +e
  if [ "$installed" = 1 ]; then dpkg --purge vereveda >/dev/null 2>&1; fi
  rm -f /etc/vereveda/Vadedudu.ini
  rmdir /etc/vereveda 2>/dev/null
  getent passwd "$staff" >/dev/null && deluser --quiet --remove-home "$staff" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }
step() { echo "== $*"; }

step "building the package"
(cd "$build_dir" && cpack -G DEB -B "$work/cpack" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/cpack/vereveda_*.deb)

step "installing $(basename "$deb")"
installed=1
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i (missing dependencies?)"; }
getent passwd vereveda >/dev/null || fail "the package created no user vereveda"
[ "$(stat -c '%a %U %G' /etc/vereveda)" = "750 root vereveda" ] ||
  fail "/etc/vereveda is $(stat -c '%a %U %G' /etc/vereveda)"
example=/usr/share/doc/vereveda/examples/Vadedudu.ini
[ -f "$example" ] || fail "no example $example"
vereveda-demo --help | grep -q '^Uso: vereveda-demo' || fail "vereveda-demo --help"

step "setting up a branch as docs/operacao.md says"
srv="$work/srv/vereveda"
mkdir -p "$srv"
chmod 755 "$work" "$work/srv"
vereveda-demo "$srv" >/dev/null
rm "$srv/Vadedudu.ini"
adduser --quiet --disabled-password --gecos "" "$staff" >/dev/null
install -m 640 -g vereveda "$example" /etc/vereveda/
sed -i "s|^Matriz=.*|Matriz=$srv/matriz|; s|^Caminho=.*|Caminho=$srv/filial|" /etc/vereveda/Vadedudu.ini
adduser --quiet "$staff" vereveda
chgrp -R vereveda "$srv/matriz" "$srv/filial"
chmod -R g+rwX "$srv/matriz" "$srv/filial"
chmod g+s "$srv/matriz" "$srv/filial"
# The demonstration's head office comes with stamps to fill, as a real one may.
sqlite3 "$srv/matriz/vereveda.db" "UPDATE Cad_Vendedor SET Sincronizacao = NULL" 2>/dev/null ||
  true

step "a scheduled run, as the service runs it"
as_service() {
  runuser -u vereveda -- env -C /etc/vereveda VEREVEDA_ORIGEM=agendada vereveda-cli "$@"
}
as_service todos >"$work/service.out" 2>&1 || { cat "$work/service.out"; fail "the scheduled run"; }

step "the staff user from the home folder"
staff_home=$(getent passwd "$staff" | cut -d: -f6)
as_staff() { runuser -u "$staff" -- env -C "$staff_home" vereveda-cli "$@"; }
as_staff produtos clientes >"$work/staff.out" 2>&1 || { cat "$work/staff.out"; fail "the staff user's run"; }
# After the staff user wrote the branch, the service still can, and the other way round.
as_service vendedores >"$work/service2.out" 2>&1 || { cat "$work/service2.out"; fail "the service after the staff user"; }
as_staff car >"$work/staff2.out" 2>&1 || { cat "$work/staff2.out"; fail "the staff user after the service"; }
as_staff historico >"$work/history.out" 2>&1
grep -q 'vereveda-cli, execução agendada (processo' "$work/history.out" ||
  { cat "$work/history.out"; fail "the history does not tell the scheduled runs"; }

step "purging"
files=$(dpkg -L vereveda | grep -v '^/\.$')
timer_link=/etc/systemd/system/timers.target.wants/vereveda.timer
if command -v systemctl >/dev/null; then systemctl enable vereveda.timer >/dev/null 2>&1 || true; fi
dpkg --purge vereveda >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge"; }
installed=0
left=""
for f in $files; do
  # Shared folders (/usr/bin, /usr/share/...) stay; what the package put there goes.
  if [ -e "$f" ] && ! [ -d "$f" ]; then left="$left $f"; fi
done
[ -z "$left" ] || fail "files left after purge:$left"
[ -d /usr/share/doc/vereveda ] && fail "/usr/share/doc/vereveda left after purge"
getent passwd vereveda >/dev/null && fail "user vereveda left after purge"
getent group vereveda >/dev/null && fail "group vereveda left after purge"
[ -e "$timer_link" ] && fail "$timer_link left after purge"
# The administrator's Vadedudu.ini stays, alone in its folder.
[ "$(ls -A /etc/vereveda)" = "Vadedudu.ini" ] || fail "/etc/vereveda holds: $(ls -A /etc/vereveda)"
rm /etc/vereveda/Vadedudu.ini
rmdir /etc/vereveda

echo "PASSED"
