#!/usr/bin/env bash
# Runs the desktop window tests of the test binary on a virtual display of its own, with a
# session bus of its own: `run_desktop_tests.sh {veltra_tests} {screenshot folder}`.
set -euo pipefail
tests=$1
shots=${2:-}
for tool in xvfb-run dbus-run-session; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool not found (Debian packages xvfb and dbus-daemon): the desktop window tests are skipped"
    exit 77
  fi
done
here=$(cd "$(dirname "$0")" && pwd)
export VELTRA_DESKTOP_SESSION=1
export WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1
# Third-party caches kept for the life of the process, and one false vptr report of WebKit's
# own objects; our code stays checked.
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:suppressions=$here/ubsan.supp${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
if [ -n "$shots" ]; then
  mkdir -p "$shots"
  export VELTRA_SCREENSHOT_DIR=$shots
fi
exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$tests" --gtest_filter='DesktopWindow*'
