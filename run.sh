#!/usr/bin/env bash
# Installs what is missing, builds and starts Zenthora.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
zen_install_missing
zen_configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target zenthora
exec ./build/bin/zenthora "$@"
