#!/usr/bin/env bash
# Installs what both builds and their tests need, from Debian's packages only,
# and builds the MinGW copies of the libraries Debian ships only as source.
# Safe to run again: every step first checks whether its result is already there.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache="${HELPER_CACHE:-$root/build/cache}"

packages=(
  cmake ninja-build g++ pkg-config
  g++-mingw-w64-x86-64-posix mingw-w64-tools
  wine wine64
  libboost-dev libnghttp2-dev libssl-dev libgtest-dev
  curl nghttp2-client python3
  clang libclang-rt-14-dev
  dpkg-dev
)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Source packages need deb-src entries; mirror the deb entries once.
ensure_deb_src() {
  if grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ || grep -qs '^deb-src' /etc/apt/sources.list; then
    return
  fi
  local tmp
  tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sed 's/^Types: deb$/Types: deb-src/' "$f" >>"$tmp" && echo >>"$tmp"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$tmp.list"
    "${sudo_cmd[@]}" cp "$tmp.list" /etc/apt/sources.list.d/helper-deb-src.list
  fi
  [ -s "$tmp" ] && "${sudo_cmd[@]}" cp "$tmp" /etc/apt/sources.list.d/helper-deb-src.sources
  rm -f "$tmp" "$tmp.list"
  "${sudo_cmd[@]}" apt-get update -qq
}

mingw_toolchain="$root/cmake/mingw-w64-x86_64.cmake"
mkdir -p "$cache"

# nghttp2 for MinGW: static library from Debian's source package.
# Debian's patches (security fixes among them) are applied; the stamp tells a
# build made this way from an older one.
nghttp2_stamp="$cache/mingw/nghttp2-build-2"
if [ ! -f "$cache/mingw/lib/libnghttp2.a" ] || [ ! -f "$nghttp2_stamp" ]; then
  ensure_deb_src
  src="$cache/src/nghttp2"
  rm -rf "$src" && mkdir -p "$src"
  (cd "$src" && apt-get source -qq --download-only nghttp2 >/dev/null && dpkg-source -x nghttp2_*.dsc tree >/dev/null)
  cmake -S "$src/tree" -B "$src/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$mingw_toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$cache/mingw" \
    -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF \
    -DENABLE_DOC=OFF -DBUILD_TESTING=OFF -DHAVE_CLOCK_GETTIME=OFF >/dev/null  # MinGW has both clock_gettime and GetTickCount64, which this version does not link together
  cmake --build "$src/build" >/dev/null
  cmake --install "$src/build" >/dev/null
  touch "$nghttp2_stamp"
fi

# GoogleTest for MinGW, from the sources libgtest-dev ships.
if [ ! -f "$cache/mingw/lib/libgtest.a" ]; then
  cmake -S /usr/src/googletest -B "$cache/src/googletest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$mingw_toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$cache/mingw" -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$cache/src/googletest-build" >/dev/null
  cmake --install "$cache/src/googletest-build" >/dev/null
fi

# Boost for MinGW: a directory holding only a link to the system's boost headers,
# so the cross compiler never sees the rest of /usr/include.
if [ ! -e "$cache/mingw/boost-include/boost" ]; then
  mkdir -p "$cache/mingw/boost-include"
  ln -sfn /usr/include/boost "$cache/mingw/boost-include/boost"
fi

echo "setup: ready ($cache)"
