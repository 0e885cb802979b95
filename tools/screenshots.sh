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
driver=$build/bin/zen_shell_screenshots
sitedb_driver=$build/bin/zen_sitedb_screenshots
graphs_driver=$build/bin/zen_graphs_screenshots

cd "$root"
if [ ! -x "$driver" ] || [ ! -x "$sitedb_driver" ] || [ ! -x "$graphs_driver" ]; then
  # shellcheck source=/dev/null
  . "$root/scripts/deps.sh"
  if [ ! -f "$build/CMakeCache.txt" ]; then
    zen_configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEN_BUILD_BENCH=OFF
  fi
  cmake --build "$build" -j3 --target zen_shell_screenshots zen_sitedb_screenshots zen_graphs_screenshots zenthora
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data" "$work/config" "$out"
export ZENTHORA_DATA_DIR=$work/data
export XDG_CONFIG_HOME=$work/config
export XDG_RUNTIME_DIR=$work
# Two modems so that the settings dialog shows a real list.
mkdir -p "$work/config/Vestrel Instruments"
cat > "$work/config/Vestrel Instruments/Zenthora 3.ini" <<'CONF'
[Modems]
1\name=US Robotics 56K
1\device=/dev/ttyACM0
2\name=Zoom 3095
2\device=/dev/ttyACM1
size=2

[Relay]
Host=relay.example.net
CONF

unset QT_QPA_PLATFORM
xvfb-run -a -s "-screen 0 1280x900x24" "$driver" "$out"
# The site database bar with a tree, its settings window and the new-site wizard.
rm -rf "$work/data"/*
xvfb-run -a -s "-screen 0 1280x900x24" "$sitedb_driver" "$out"
# The history graphs of sites downloaded from the simulator, with their event lanes.
rm -rf "$work/data"/*
xvfb-run -a -s "-screen 0 1280x900x24" "$graphs_driver" "$out"
echo "Screenshots in $out"
