#!/usr/bin/env bash
# Builds zorvik-feeder.exe for 64-bit Windows on Debian 12 with the mingw-w64 cross compiler,
# together with the test executables that run under wine.
#   scripts/build-windows.sh              everything (build-windows/)
#   scripts/build-windows.sh --deps-only  only the cross-built libraries
# Environment:
#   ZF_WIN_DEPS_CACHE   where the cross-built libraries are kept between runs
#                       (default ~/.cache/zorvik-feeder/windows-deps); one folder per set of versions
#   ZF_WIN_BUILD_DIR    the build folder (default build-windows)
#   ZF_WIN_CMAKE_ARGS   more arguments for the project's cmake configure step
# The Debian source packages are pinned below to what Debian 12 ships; a change of a version
# (or of the cross compiler) builds a new cache folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

# Source packages, "<name>=<Debian version>".
source_packages=(
  "curl=7.88.1-10+deb12u15"
  "simdjson=3.0.1-1"
  "fmtlib=9.1.0+ds1-2"
  "googletest=1.12.1-0.2"
)
host_packages=(
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64
  cmake ninja-build dpkg-dev pkg-config
)

deps_only=0
[ "${1:-}" = "--deps-only" ] && deps_only=1

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

log() { printf '[build-windows] %s\n' "$*" >&2; }

install_host_packages() {
  local missing=() p
  for p in "${host_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing ${missing[*]}"
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# apt-get source needs deb-src entries. When the machine has none, they are copied from its
# own deb entries for this Debian release (same archives, same suites), so no archive address
# is written here.
ensure_deb_src() {
  local lists=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources)
  if grep -Eqs '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' "${lists[@]}"; then
    return 0
  fi
  local codename
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME}")"
  local tmp
  tmp="$(mktemp)"
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # deb822 stanzas: keep those whose suites name this release, with Types set to deb-src.
    awk -v codename="$codename" '
      function flush() {
        if (stanza != "" && stanza ~ ("\nSuites:[^\n]*" codename) && stanza ~ /\nTypes:[^\n]*deb/) {
          gsub(/\nTypes:[^\n]*/, "\nTypes: deb-src", stanza)
          printf "%s\n\n", substr(stanza, 2)
        }
        stanza = ""
      }
      /^[[:space:]]*$/ { flush(); next }
      /^#/ { next }
      { stanza = stanza "\n" $0 }
      END { flush() }' "$f" >>"$tmp"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v codename="$codename" '$1 == "deb" && $0 ~ codename { $1 = "deb-src"; print }' "$f" \
      | sed 's/^deb-src/\n&/' | sed '/^$/d' >>"$tmp.list"
  done
  if [ -s "$tmp" ]; then
    $SUDO install -m 0644 "$tmp" /etc/apt/sources.list.d/zorvik-feeder-deb-src.sources
  fi
  if [ -s "$tmp.list" ]; then
    $SUDO install -m 0644 "$tmp.list" /etc/apt/sources.list.d/zorvik-feeder-deb-src.list
  fi
  rm -f "$tmp" "$tmp.list"
  log "added deb-src entries for ${codename}"
  $SUDO apt-get update -q
}

# The cache key: the pinned source versions, the cross compiler and this script's build steps.
cache_key() {
  {
    printf '%s\n' "${source_packages[@]}"
    x86_64-w64-mingw32-g++-posix --version | head -1
    dpkg-query -W -f='${Version}\n' libz-mingw-w64-dev
    sed -n '/^build_deps()/,/^}/p' "$0"
  } | sha256sum | cut -c1-16
}

cmake_dep() {
  local src="$1"
  shift
  cmake -S "$src" -B "$src/build-win" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=OFF "$@" >/dev/null
  cmake --build "$src/build-win" -j "${ZF_JOBS:-$(nproc)}"
  cmake --install "$src/build-win" >/dev/null
}

build_deps() {
  local work="$cache_dir.work"
  rm -rf "$work" "$cache_dir"
  mkdir -p "$work"
  prefix="$cache_dir"
  local package name
  (
    cd "$work"
    for package in "${source_packages[@]}"; do
      log "apt-get source $package"
      apt-get source -q "$package" >/dev/null 2>&1 || apt-get source "$package"
    done
  )
  local dir
  dir() { find "$work" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -1; }

  log "building fmt"
  cmake_dep "$(dir fmtlib)" -DFMT_TEST=OFF -DFMT_DOC=OFF -DFMT_INSTALL=ON
  log "building simdjson"
  cmake_dep "$(dir simdjson)" -DSIMDJSON_DEVELOPER_MODE=OFF -DSIMDJSON_ENABLE_THREADS=ON \
    -DSIMDJSON_EXCEPTIONS=ON
  log "building googletest"
  cmake_dep "$(dir googletest)" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_force_shared_crt=OFF
  log "building libcurl (Schannel, zlib)"
  cmake_dep "$(dir curl)" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON -DCURL_ZLIB=ON \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF \
    -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DENABLE_UNICODE=ON
  printf '%s\n' "${source_packages[@]}" >"$cache_dir/VERSIONS"
  rm -rf "$work"
}

start=$(date +%s)
install_host_packages
ensure_deb_src

cache_root="${ZF_WIN_DEPS_CACHE:-${HOME}/.cache/zorvik-feeder/windows-deps}"
cache_dir="$cache_root/$(cache_key)"
prefix="$cache_dir"
if [ -f "$cache_dir/VERSIONS" ]; then
  log "cross-built libraries: $cache_dir (cached)"
else
  mkdir -p "$cache_root"
  build_deps
  log "cross-built libraries: $cache_dir (built in $(($(date +%s) - start)) s)"
fi
[ "$deps_only" -eq 1 ] && exit 0

build_dir="${ZF_WIN_BUILD_DIR:-build-windows}"
# A build folder configured against other cross-built libraries keeps their package paths in
# its cache (CURL_DIR, fmt_DIR, ...): it is configured afresh.
if [ -f "$build_dir/CMakeCache.txt" ] &&
  grep -E '^[A-Za-z]+_DIR:PATH=' "$build_dir/CMakeCache.txt" | grep -F "$cache_root/" |
  grep -qvF "$prefix/"; then
  log "the cross-built libraries changed: configuring $build_dir afresh"
  rm -f "$build_dir/CMakeCache.txt"
fi
# The simulators are Linux programs; the Windows tests start those of a Linux build.
cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DZF_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZF_BUILD_TOOLS=OFF -DZF_BUILD_BENCH=OFF ${ZF_WIN_CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" -j "${ZF_JOBS:-$(nproc)}"
log "built $build_dir/src/zorvik-feeder.exe in $(($(date +%s) - start)) s"
