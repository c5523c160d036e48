#!/usr/bin/env bash
# Builds the release packages into dist/, without the test-only hooks (ZF_TEST_HOOKS=OFF):
#   zorvik-feeder_<version>_amd64.deb     /usr/bin/zorvik-feeder, /etc/zorvik-feeder/config.ini
#                                         (0600), a systemd service + daily timer running it as
#                                         the system user zorvik-feeder in /var/lib/zorvik-feeder
#   zorvik-feeder-<version>-linux-x86_64.tar.gz
#   zorvik-feeder-<version>-windows-x86_64.zip   (zorvik-feeder.exe, config.ini,
#                                         schedule-task.ps1, README.md)
# Then checks them: the .deb unpacked with dpkg -x, the .exe from the zip run under wine.
#   scripts/package.sh [--no-windows]
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
windows=1
[ "${1:-}" = "--no-windows" ] && windows=0
jobs="${ZF_JOBS:-$(nproc)}"
# The project's build packages, and zip/unzip for the Windows archive.
bash scripts/install-deps.sh
if ! command -v zip >/dev/null || ! command -v unzip >/dev/null; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends zip unzip
fi
version="$(sed -n 's/^project(zorvik_feeder VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
dist="$root/dist"
rm -rf "$dist"
mkdir -p "$dist"
release_options=(-DCMAKE_BUILD_TYPE=Release -DZF_BUILD_TESTS=OFF -DZF_BUILD_TOOLS=OFF
  -DZF_BUILD_BENCH=OFF -DZF_TEST_HOOKS=OFF)

# Linux
cmake -S . -B build-release -G Ninja "${release_options[@]}" >/dev/null
cmake --build build-release -j "$jobs" --target zorvik-feeder
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
deb="$stage/deb"
install -D -m 0755 build-release/src/zorvik-feeder "$deb/usr/bin/zorvik-feeder"
strip "$deb/usr/bin/zorvik-feeder"
install -D -m 0600 packaging/config.ini "$deb/etc/zorvik-feeder/config.ini"
install -D -m 0644 packaging/zorvik-feeder.service "$deb/lib/systemd/system/zorvik-feeder.service"
install -D -m 0644 packaging/zorvik-feeder.timer "$deb/lib/systemd/system/zorvik-feeder.timer"
install -D -m 0644 README.md "$deb/usr/share/doc/zorvik-feeder/README.md"
install -d "$deb/DEBIAN"
install -m 0755 packaging/postinst "$deb/DEBIAN/postinst"
echo /etc/zorvik-feeder/config.ini >"$deb/DEBIAN/conffiles"
depends="$(dpkg-query -W -f='libcurl4 (>= ${Version}), ' libcurl4 | sed 's/+[^)]*)/)/')"
cat >"$deb/DEBIAN/control" <<CONTROL
Package: zorvik-feeder
Version: ${version}
Architecture: amd64
Maintainer: zorvik-feeder maintainers <zorvik-feeder@localhost>
Depends: ${depends}libsimdjson14, libfmt9, adduser
Section: net
Priority: optional
Description: syncs a Zorvik threat feed into a CrowdStrike Falcon tenant
 A one-shot console program, run daily by a systemd timer.
CONTROL
dpkg-deb --root-owner-group --build "$deb" "$dist/zorvik-feeder_${version}_amd64.deb" >/dev/null
tarroot="$stage/zorvik-feeder-${version}"
install -D -m 0755 "$deb/usr/bin/zorvik-feeder" "$tarroot/zorvik-feeder"
install -m 0600 packaging/config.ini "$tarroot/config.ini"
install -m 0644 README.md packaging/zorvik-feeder.service packaging/zorvik-feeder.timer "$tarroot/"
tar -C "$stage" --owner=0 --group=0 -czf "$dist/zorvik-feeder-${version}-linux-x86_64.tar.gz" \
  "zorvik-feeder-${version}"

# Windows
if [ "$windows" -eq 1 ]; then
  ZF_WIN_BUILD_DIR=build-windows-release ZF_WIN_CMAKE_ARGS="${release_options[*]}" \
    bash scripts/build-windows.sh
  winroot="$stage/zorvik-feeder-${version}-windows"
  mkdir -p "$winroot"
  x86_64-w64-mingw32-strip -o "$winroot/zorvik-feeder.exe" build-windows-release/src/zorvik-feeder.exe
  # Windows line ends for the files an operator opens in Notepad.
  sed 's/$/\r/' packaging/config.ini >"$winroot/config.ini"
  sed 's/$/\r/' packaging/schedule-task.ps1 >"$winroot/schedule-task.ps1"
  sed 's/$/\r/' README.md >"$winroot/README.md"
  (cd "$stage" && zip -q -r "$dist/zorvik-feeder-${version}-windows-x86_64.zip" "$(basename "$winroot")")
fi

# Checks of what was packed.
check="$stage/check"
mkdir -p "$check/root"
dpkg -x "$dist/zorvik-feeder_${version}_amd64.deb" "$check/root"
fail() { echo "package check failed: $*" >&2; exit 1; }
[ -x "$check/root/usr/bin/zorvik-feeder" ] || fail "no /usr/bin/zorvik-feeder"
[ "$(stat -c %a "$check/root/etc/zorvik-feeder/config.ini")" = 600 ] || fail "config.ini is not 0600"
grep -q '^User=zorvik-feeder$' "$check/root/lib/systemd/system/zorvik-feeder.service" ||
  fail "service does not run as zorvik-feeder"
grep -q '^WorkingDirectory=/var/lib/zorvik-feeder$' \
  "$check/root/lib/systemd/system/zorvik-feeder.service" || fail "service working directory"
grep -q '^OnCalendar=daily$' "$check/root/lib/systemd/system/zorvik-feeder.timer" || fail "timer"
[ -f "$check/root/usr/share/doc/zorvik-feeder/README.md" ] || fail "no README"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify --root="$check/root" zorvik-feeder.timer >/dev/null 2>&1 || true
fi
(cd "$check" && cp root/etc/zorvik-feeder/config.ini . && ./root/usr/bin/zorvik-feeder --version=true) ||
  fail "the packaged Linux binary does not start"
# The test-only time scale must not be in a release binary at all.
! grep -q ZF_TEST_TIME_SCALE "$check/root/usr/bin/zorvik-feeder" ||
  fail "the packaged Linux binary reads test-only settings"
if [ "$windows" -eq 1 ]; then
  mkdir -p "$check/win"
  unzip -q "$dist/zorvik-feeder-${version}-windows-x86_64.zip" -d "$check/win"
  x86_64-w64-mingw32-objdump -p "$check/win"/*/zorvik-feeder.exe | grep 'DLL Name' |
    grep -viE 'kernel32|advapi32|bcrypt|crypt32|msvcrt|shell32|ws2_32|user32|secur32|normaliz|iphlpapi' &&
    fail "zorvik-feeder.exe imports a DLL that is not part of Windows"
  ! grep -q ZF_TEST_TIME_SCALE "$check/win"/*/zorvik-feeder.exe ||
    fail "zorvik-feeder.exe reads test-only settings"
  export WINEPREFIX="${WINEPREFIX:-$root/build-windows-release/wineprefix}" WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  (cd "$check/win"/*/ && wine zorvik-feeder.exe --version=true) ||
    fail "the zipped zorvik-feeder.exe does not start under wine"
fi
ls -l "$dist"
