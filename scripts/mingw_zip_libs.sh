#!/usr/bin/env bash
# Builds zlib and libzip as static libraries for one MinGW-w64 target, from Debian 12's own source
# packages: Debian ships libgcrypt for MinGW, but neither of these. The MinGW configure step of
# the project runs it when its libraries are missing (cmake/BundleDependencies.cmake); the result
# is kept in the build tree, so it runs once per architecture.
#
#   bash scripts/mingw_zip_libs.sh TRIPLET DEST     e.g. x86_64-w64-mingw32 build/mingw-libs/x86_64-w64-mingw32
#
# The sources are fetched once into build/mingw-libs/src by apt-get with a source list, package
# lists and cache of its own there: the machine's apt setup is left as it is. A source that the
# security suite lists but the mirror does not hold falls back to the release's own version.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
triplet=$1
dest=$2
[[ -f "$dest/lib/libzip.a" && -f "$dest/lib/libz.a" ]] && exit 0

cache="$root/build/mingw-libs/src"
mkdir -p "$cache"
apt_get() {
  apt-get -q -o APT::Sandbox::User=root -o Dir::Etc::sourcelist="$cache/apt/debian-src.sources" \
    -o Dir::Etc::sourceparts=/nonexistent -o Dir::State::Lists="$cache/apt/lists" \
    -o Dir::Cache="$cache/apt/cache" "$@"
}
if [[ ! -f "$cache/fetched" ]]; then
  echo "mingw_zip_libs: fetching the zlib and libzip sources of Debian 12"
  rm -rf "$cache/apt" "$cache"/*.dsc "$cache"/*.tar.*
  mkdir -p "$cache/apt/lists/partial" "$cache/apt/cache/archives/partial"
  sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
    >"$cache/apt/debian-src.sources"
  apt_get update >"$cache/apt/update.log" 2>&1 || { cat "$cache/apt/update.log" >&2; exit 1; }
  for package in zlib libzip; do
    (cd "$cache" && { apt_get source --download-only "$package" >/dev/null 2>&1 ||
      apt_get source --download-only "$package/bookworm"; })
  done
  touch "$cache/fetched"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-mingw-libs.XXXXXX")
# The builds' output goes to a log, shown when a step fails.
trap 'status=$?; if ((status != 0)) && [[ -f "$work/build.log" ]]; then tail -n 40 "$work/build.log" >&2; fi; rm -rf "$work"' EXIT
for package in zlib libzip; do
  dsc=$(ls "$cache/${package}"_*.dsc | sort -V | tail -n 1)
  echo "mingw_zip_libs: $(basename "$dsc" .dsc) for $triplet"
  dpkg-source --no-check -x "$dsc" "$work/$package" >>"$work/build.log" 2>&1
done

toolchain="$root/cmake/mingw-w64-${triplet%%-*}.cmake"
[[ "$triplet" == i686-* ]] && toolchain="$root/cmake/mingw-w64-i686.cmake"
common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_INSTALL_PREFIX="$dest" -Wno-dev)

# zlib: only its static library and headers.
cmake -S "$work/zlib" -B "$work/zlib-build" "${common[@]}" >>"$work/build.log" 2>&1
cmake --build "$work/zlib-build" --target zlibstatic >>"$work/build.log" 2>&1
mkdir -p "$dest/lib" "$dest/include"
cp "$work/zlib-build/libzlibstatic.a" "$dest/lib/libz.a"
cp "$work/zlib/zlib.h" "$work/zlib-build/zconf.h" "$dest/include/"

# libzip: the library alone, deflate through that zlib; no encryption, bzip2 or xz.
cmake -S "$work/libzip" -B "$work/libzip-build" "${common[@]}" -DBUILD_SHARED_LIBS=OFF \
  -DZLIB_INCLUDE_DIR="$dest/include" -DZLIB_LIBRARY="$dest/lib/libz.a" \
  -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
  -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DBUILD_TOOLS=OFF \
  -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF >>"$work/build.log" 2>&1
cmake --build "$work/libzip-build" >>"$work/build.log" 2>&1
cmake --install "$work/libzip-build" >>"$work/build.log" 2>&1
[[ -f "$dest/lib/libzip.a" ]] || { echo "mingw_zip_libs: no libzip.a in $dest/lib" >&2; exit 1; }
echo "mingw_zip_libs: zlib and libzip for $triplet in $dest"
