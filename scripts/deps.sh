#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when some are missing.
# Sourced by run.sh and test.sh.
zen_packages=(
  build-essential cmake ninja-build pkg-config mold
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libgl-dev
  libqcustomplot-dev libqcustomplot2.1-qt6
  libsqlite3-dev sqlite3 libssl-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth
)

zen_install_missing() {
  local missing=()
  local p
  for p in "${zen_packages[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || { echo "Need root or sudo to install: ${missing[*]}" >&2; return 1; }
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

zen_configure() {
  # $1 build folder, rest passed to cmake
  local dir=$1; shift
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then
    # Every C++ file is compiled with a precompiled header, and ccache caches
    # such a compile only when told to overlook two things: macros defined in
    # the header (whose content still counts) and __DATE__/__TIME__ (a build
    # taken from the cache shows, in the About box, the date its file was
    # first compiled). Without them every file is compiled anew.
    launcher=("-DCMAKE_CXX_COMPILER_LAUNCHER=env;CCACHE_SLOPPINESS=pch_defines,time_macros;ccache"
              -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S . -B "$dir" -G Ninja "${launcher[@]}" "$@"
}
