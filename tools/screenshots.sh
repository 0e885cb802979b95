#!/usr/bin/env bash
# Screenshots of the program's windows and menus, for checking by eye:
#   tools/screenshots.sh OUT_DIR
# Uses the build in ZEN_BUILD_DIR (default build/), building what is missing,
# and runs under Xvfb with a fresh data and settings folder.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUT_DIR" >&2
  exit 2
fi
out=$1
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZEN_BUILD_DIR:-$root/build}
# Each driver shows one part of the program; they run in this order.
drivers=(
  zen_shell_screenshots       # main window, menus, status report, settings, about
  zen_sitedb_screenshots      # site database bar with a tree, its settings window, the wizard
  zen_console_screenshots     # console monitoring the simulator: access prompt, tree and grid, entry
  zen_graphs_screenshots      # hi/lo and x-minute graphs with lanes, range selector, print preview, twelve traces
  zen_graphtrace_screenshots  # trace window (site and defaults), current values beside a graph
  valueentry_gallery          # the value entry dialogs of the settings pages and the console
)

cd "$root"
missing=0
for d in "${drivers[@]}"; do
  [ -x "$build/bin/$d" ] || missing=1
done
if [ $missing = 1 ]; then
  # shellcheck source=/dev/null
  . "$root/scripts/deps.sh"
  if [ ! -f "$build/CMakeCache.txt" ]; then
    zen_configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEN_BUILD_BENCH=OFF
  fi
  cmake --build "$build" -j3 --target "${drivers[@]}" zenthora
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data" "$work/config" "$out"
export ZENTHORA_DATA_DIR=$work/data
export XDG_CONFIG_HOME=$work/config
export XDG_RUNTIME_DIR=$work
# Two modems so that the settings dialog shows a real list, on devices that
# are there (a modem whose device is missing is told at every open).
mkdir -p "$work/config/Vestrel Instruments" "$work/dev"
: > "$work/dev/ttyACM0"
: > "$work/dev/ttyACM1"
cat > "$work/config/Vestrel Instruments/Zenthora 3.ini" <<CONF
[Modems]
1\\Name=US Robotics 56K
1\\Device=$work/dev/ttyACM0
2\\Name=Zoom 3095
2\\Device=$work/dev/ttyACM1

[Relay]
Host=relay.example.net
CONF

unset QT_QPA_PLATFORM
# A window manager, when there is one, frames and places the windows as on a desktop.
on_display='
  wm=
  if command -v openbox >/dev/null 2>&1; then
    openbox >/dev/null 2>&1 &
    wm=$!
    sleep 1
  fi
  rc=0
  "$@" || rc=$?
  if [ -n "$wm" ]; then kill "$wm" 2>/dev/null || true; fi
  exit $rc'
for d in "${drivers[@]}"; do
  rm -rf "${work:?}/data"/*
  xvfb-run -a -s "-screen 0 1280x900x24" bash -c "$on_display" _ "$build/bin/$d" "$out"
done
echo "Screenshots in $out"
