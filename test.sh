#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: once in a normal build,
# then again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh

# Each phase's wall time, printed together at the end of the run (when a step
# fails too, with the phase it failed in).
zen_now() { # microseconds since the epoch
  local t=${EPOCHREALTIME//[.,]/}
  echo "$t"
}
zen_duration() { # microseconds since $1, as m:ss.s
  local d=$(( ($(zen_now) - $1) / 100000 ))
  printf '%d:%02d.%d' $((d / 600)) $((d / 10 % 60)) $((d % 10))
}
run_start=$(zen_now)
phase_lines=()
phase_name=
phase_start=
phase() { # phase NAME COMMAND...: runs the command as the phase NAME
  phase_name=$1
  phase_start=$(zen_now)
  shift
  "$@"
  phase_lines+=("$(printf '%-26s %9s' "$phase_name" "$(zen_duration "$phase_start")")")
  phase_name=
}
phase_summary() {
  local rc=$?
  echo
  echo "Wall time by phase:"
  local line
  for line in "${phase_lines[@]}"; do
    echo "  $line"
  done
  if [ -n "$phase_name" ]; then
    printf '  %-26s %9s  FAILED (exit status %d)\n' "$phase_name" \
      "$(zen_duration "$phase_start")" "$rc"
  fi
  printf '  %-26s %9s\n' "whole run" "$(zen_duration "$run_start")"
}
# A build running beside the tests (below) stops with the run.
beside_pid=
stop_beside() {
  if [ -n "$beside_pid" ]; then
    kill -- "-$beside_pid" 2>/dev/null || true
  fi
}
trap 'phase_summary; stop_beside' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

phase "install missing packages" zen_install_missing
jobs=$(nproc 2>/dev/null || echo 2)
export QT_QPA_PLATFORM=offscreen
# A test keeps a core busy part of its time and waits for the simulator, a
# time-out or a timer the rest: two run on each core ("cpu" slots). The rows
# that mostly wait on real time (cmake/TestRows.cmake names them; each keeps a
# core busy a quarter of its time or less) take a "waiter" slot instead, from
# a pool of their own, four to a core, and run beside the others without
# keeping them from a core. The end-to-end tests talk to the simulator with
# one-second time-outs; on a heavily loaded machine a test gets one more try
# before it counts as failed.
cpu_slots=$((2 * jobs))
waiter_slots=$((4 * jobs))
ctest_args=(--output-on-failure -j "$((cpu_slots + waiter_slots))" --repeat until-pass:2)
# Waits for the build started beside the tests; its phase line gives its whole
# time, and the log when it failed.
wait_beside() {
  local rc=0
  wait "$beside_pid" || rc=$?
  beside_pid=
  phase_lines+=("$(printf '%-26s %9s' "sanitizer: build (whole)" "$(zen_duration "$beside_start")")")
  if [ "$rc" != 0 ]; then
    cat "$beside_log"
    return "$rc"
  fi
  tail -n 1 "$beside_log"
}
# Every test of a build runs in one ctest, under a display of its own
# (xvfb-run): the journey through the whole program (label "journey") draws on
# it with the X platform, every other test offscreen.
run_tests() { # run_tests BUILD_DIR PASS_NAME
  local slots=$PWD/$1/test-slots.json
  cat >"$slots" <<EOF
{"version": {"major": 1, "minor": 0},
 "local": [{"cpu": [{"id": "0", "slots": $cpu_slots}], "waiter": [{"id": "0", "slots": $waiter_slots}]}]}
EOF
  phase "$2: tests" xvfb-run -a ctest --test-dir "$1" "${ctest_args[@]}" --resource-spec-file "$slots"
}

sanitize=1
[ "${ZEN_SKIP_SANITIZE:-0}" != 1 ] || sanitize=0

phase "normal: configure" zen_configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
phase "normal: build" cmake --build build -j "$jobs"
if [ "$sanitize" = 1 ]; then
  # The tests of outside files and peers only skip here: they run in the
  # normal build when their files are named.
  phase "sanitizer: configure" zen_configure build-asan -DCMAKE_BUILD_TYPE=Debug -DZEN_SANITIZE=ON \
    -DZEN_BUILD_BENCH=OFF -DZEN_BUILD_SCREENSHOTS=OFF -DZEN_BUILD_EXTERNAL_TESTS=OFF -DZEN_BUILD_PROGRAM=OFF
  # The normal pass's tests mostly wait (on two cores they keep about two
  # thirds of the time busy): the sanitizer build runs beside them at the
  # lowest priority, for the processor and the disk, so it takes only what
  # the tests leave idle and never a core a test wants. Its output is kept
  # in a file and shown when it fails.
  beside_log=$PWD/build-asan/build-beside-the-tests.log
  beside_start=$(zen_now)
  setsid nice -n 19 ionice -c 3 -t cmake --build build-asan -j "$jobs" >"$beside_log" 2>&1 &
  beside_pid=$!
fi
run_tests build normal

if [ "$sanitize" = 1 ]; then
  phase "sanitizer: build (rest)" wait_beside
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
  run_tests build-asan sanitizer
fi
