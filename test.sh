#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: once in a normal build,
# then again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
zen_install_missing
jobs=$(nproc 2>/dev/null || echo 2)
export QT_QPA_PLATFORM=offscreen
# Most tests spend their time waiting for the simulator, a time-out or a
# timer: two run on each core. The end-to-end tests talk to the simulator with
# one-second time-outs; on a heavily loaded machine a test gets one more try
# before it counts as failed.
ctest_args=(--output-on-failure -j "$((2 * jobs))" --repeat until-pass:2)
# The journey through the whole program (label "journey") runs once per build
# under a real X display; every other test runs offscreen.
run_tests() {
  ctest --test-dir "$1" "${ctest_args[@]}" -LE journey
  QT_QPA_PLATFORM=xcb xvfb-run -a ctest --test-dir "$1" "${ctest_args[@]}" -L journey
}

zen_configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
run_tests build

if [ "${ZEN_SKIP_SANITIZE:-0}" != 1 ]; then
  # The tests of outside files and peers only skip here: they run in the
  # normal build when their files are named.
  zen_configure build-asan -DCMAKE_BUILD_TYPE=Debug -DZEN_SANITIZE=ON -DZEN_BUILD_BENCH=OFF \
    -DZEN_BUILD_SCREENSHOTS=OFF -DZEN_BUILD_EXTERNAL_TESTS=OFF
  cmake --build build-asan -j "$jobs"
  # Freed memory is overwritten, so that a stale read inside a library the
  # sanitizer does not instrument (Qt's) crashes here as it would for a user.
  # The runtime is kept from following __tls_get_addr: for a library opened
  # at run time with thread-local storage of its own (libjpeg, which the PDF
  # engine loads through Qt's image plugin), our compiler's runtime can take
  # a bogus range for that storage, depending on where the block happens to
  # lie, and the leak check then crashes at the end of a test that passed.
  # Leaks are still found: those blocks are ordinary heap blocks reached from
  # the thread's own storage, which is scanned (the leak_canary test checks
  # that a leak after a PDF with an image is reported).
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:max_free_fill_size=8192:intercept_tls_get_addr=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
  run_tests build-asan
fi
