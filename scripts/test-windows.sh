#!/usr/bin/env bash
# Builds the Windows program (scripts/build-windows.sh) and tests it under wine:
#   1. the unit suites built for Windows (build-windows/, run by ctest through wine);
#   2. the end-to-end suites of the Linux build (build/ or $ZF_LINUX_BUILD_DIR, simulators
#      included) with the Windows program as the program under test.
# One wine prefix and one wineserver serve every test. Prints the time of each step.
# Environment: ZF_WIN_CTEST_ARGS / ZF_E2E_CTEST_ARGS are added to the two ctest calls;
# ZF_WIN_E2E=all runs every end-to-end suite instead of the start-up and modes suites.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
start=$(date +%s)
step_start=$start
step() {
  local now
  now=$(date +%s)
  printf '[test-windows] %s: %d s\n' "$1" $((now - step_start)) >&2
  step_start=$now
}

bash scripts/build-windows.sh
step "Windows build (cross-built libraries included)"

win_dir="${ZF_WIN_BUILD_DIR:-build-windows}"
linux_dir="${ZF_LINUX_BUILD_DIR:-build}"
jobs="${ZF_JOBS:-$(nproc)}"

# A wine prefix of the build's own, set up once; a persistent wineserver so that each test
# process does not pay wine's start-up. No Mono or Gecko: the program needs neither.
export WINEPREFIX="${WINEPREFIX:-$root/$win_dir/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG="${LANG:-C.UTF-8}"
wineboot --init >/dev/null 2>&1 || true
# (an already running wineserver of this prefix is kept)
wineserver --persistent </dev/null >/dev/null 2>&1 || true
trap 'wineserver --kill >/dev/null 2>&1 || true' EXIT
step "wine prefix"

# Unit tests that pin POSIX behaviour and cannot mean the same on Windows:
#   SearchesTheWorkingDirectoryThenTheConfigDirectory, BackslashesDoNotSeparateDirectories:
#     "C:/etc/app/" is absolute and "\" separates directories on Windows (the Windows side has
#     tests/config/search_paths_windows_test.cpp);
#   AGivenConfigIsSearchedInItsOwnDirectoryFirst: names its config "C:/etc/app/...", a relative
#     path on POSIX only;
#   ExpandsHomeAndVariablesInTheConfigDirectory: $HOME is %USERPROFILE% on Windows;
#   FeedFileTest.OpenAndReadFailures: Windows refuses to open a directory as a file at all, so
#     the read failure it provokes cannot happen (the open failure is still reported).
windows_gtest_skip="StoreLoadTest.SearchesTheWorkingDirectoryThenTheConfigDirectory"
windows_gtest_skip+=":StoreLoadTest.BackslashesDoNotSeparateDirectories"
windows_gtest_skip+=":StoreLoadTest.ExpandsHomeAndVariablesInTheConfigDirectory"
windows_gtest_skip+=":StoreLoadTest.AGivenConfigIsSearchedInItsOwnDirectoryFirst"
windows_gtest_skip+=":FeedFileTest.OpenAndReadFailures"
GTEST_FILTER="-$windows_gtest_skip" ctest --test-dir "$win_dir" --output-on-failure -j "$jobs" \
  ${ZF_WIN_CTEST_ARGS:-}
step "Windows unit suites under wine"

# The end-to-end suites are Linux programs (they drive the simulators); the program they start
# is the Windows one, through a launcher that runs it under wine.
cmake -S . -B "$linux_dir" -G Ninja >/dev/null
mapfile -t e2e_targets < <(find tests -maxdepth 1 -type d -name 'e2e_*' -printf '%f_tests\n' | sort)
cmake --build "$linux_dir" -j "$jobs" --target falcon-sim zorvik-sim zorvik-feedgen "${e2e_targets[@]}"
step "Linux simulators and end-to-end suites"

# wine reads the Unix environment in the locale's character set: a UTF-8 locale, so that the
# tests' non-ASCII paths reach the program as a Windows host would pass them (UTF-16).
launcher="$root/$win_dir/zorvik-feeder-wine"
printf '#!/bin/sh\nLC_ALL=C.UTF-8 exec wine "%s" "$@"\n' "$root/$win_dir/src/zorvik-feeder.exe" >"$launcher"
chmod +x "$launcher"
# End-to-end cases that cannot mean the same with a Windows program under wine:
#   FileFailures.LogFileThatCannotBeWritten, FileFailures.FeedFileThatCannotBeWritten: they use
#     /dev/full and Linux symbolic links, which a Windows program does not see as such;
#   HostileServerE2E.ASecondRunOnTheSameDirectoryStopsAtOnce: the test holds the run lock with
#     flock, which wine's LockFileEx does not see (platform_windows_test.cpp tests the lock);
#   TlsE2E.OnlyTrustedCertificatesAreAccepted: wine's Schannel accepts an untrusted certificate
#     when no CA file is given (the cases with a CA file run in TlsE2E's other tests).
# The suites run one at a time: a Windows program under wine starts slowly, and the time limits
# of the token-renewal cases are tight for two suites at once on two cores.
e2e_skip="FileFailures.LogFileThatCannotBeWritten:FileFailures.FeedFileThatCannotBeWritten"
e2e_skip+=":HostileServerE2E.ASecondRunOnTheSameDirectoryStopsAtOnce"
e2e_skip+=":TlsE2E.OnlyTrustedCertificatesAreAccepted"
#   RateLimitE2E.RetryAfterDecidesThePauseAndWithoutItSixtySeconds: the announced time is set
#     before the program starts, and wine's start-up of about 3 s eats most of it.
e2e_skip+=":RateLimitE2E.RetryAfterDecidesThePauseAndWithoutItSixtySeconds"
#   RateLimitE2E.WorkersMeetingA429AtOnceBothWaitForTheAnnouncedTime: the same, for its bound
#     on the time waited (it measured 1.4 s of the at least 1.5 s once under wine).
e2e_skip+=":RateLimitE2E.WorkersMeetingA429AtOnceBothWaitForTheAnnouncedTime"
# ZF_WIN_E2E=all runs every end-to-end suite (about ten minutes: each start of the program
# under wine costs about three seconds); by default the start-up and maintenance-mode suites.
e2e_select=(-R '^e2e_(startup|modes)_tests$')
[ "${ZF_WIN_E2E:-}" = all ] && e2e_select=()
GTEST_FILTER="-$e2e_skip" ZF_FEEDER_BIN="$launcher" ctest --test-dir "$linux_dir" -L e2e \
  "${e2e_select[@]}" --output-on-failure -j 1 ${ZF_E2E_CTEST_ARGS:-}
step "end-to-end suites against zorvik-feeder.exe"
printf '[test-windows] total: %d s\n' $(($(date +%s) - start)) >&2
