#!/usr/bin/env bash
# Builds the program, creates the demonstration databases under demo/ (if absent) and starts the
# window there.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
demo_dir=$(build/tools/demo/vereveda-demo demo)
cd "$demo_dir"
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  echo "Sem tela gráfica (DISPLAY): a janela abre num servidor X virtual (xvfb-run)." >&2
  exec xvfb-run -a ../build/src/Vereveda
fi
exec ../build/src/Vereveda
