# Shared settings for the Windows cross-build scripts; sourced, not run.
# Defines where the cross-built Qt and libraries are cached and under which key.

win_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
win_triplet=x86_64-w64-mingw32
win_home="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
win_cache="${QUILLOMAT_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$win_home/.cache}/quillomat/windows}"
win_build="${QUILLOMAT_WINDOWS_BUILD_DIR:-$win_root/build-windows}"
# The version from project() in CMakeLists.txt, where it is written once.
win_version=$(sed -n 's/^project(Quillomat VERSION \([0-9.]*\) .*/\1/p' "$win_root/CMakeLists.txt")
[ -n "$win_version" ] || { echo "env.sh: no project(Quillomat VERSION ...) line in CMakeLists.txt" >&2; return 1; }
# Builds of one commit give the same bytes: strip stamps the programs' headers
# with the commit's time, and the packages' files carry it; every list is
# sorted the same whatever the caller's locale (the Wine session sets its own).
. "$win_root/scripts/source-date-epoch.sh"
export LC_ALL=C.UTF-8

# Qt for Windows: Widgets only, with its own copies of the image/font/regex
# libraries so nothing but the mingw runtime has to ship beside it.
# direct2d stays on: without it Qt 6.4.2 half-configures the DirectWrite font
# database and the windows platform plugin fails to link.
# Debian's source drops src/3rdparty/wintab, hence no tablet events.
win_qt_configure=(
  -release -shared -nomake tests -nomake examples
  -no-pkg-config -no-dbus -no-opengl -no-vulkan -no-zstd -no-icu
  -no-feature-sql -no-feature-network -no-feature-xml -no-feature-concurrent
  -no-feature-printsupport -no-feature-tabletevent -no-feature-androiddeployqt
  -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype
)
# -O1 without debug info: an optimised release at a fraction of -O2/-O3's
# build time (Qt would otherwise build QtCore at -O3).
win_qt_cmake=(
  -DQT_USE_DEFAULT_CMAKE_OPTIMIZATION_FLAGS=ON
  "-DCMAKE_C_FLAGS_RELEASE=-O1 -DNDEBUG"
  "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG"
)

win_sha() { sha256sum | cut -c1-16; }

win_compiler_id() {
  { "$win_triplet-g++-posix" --version | head -1
    dpkg-query -W -f='${Version}\n' g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev; } 2>/dev/null
}

# Key of the Qt prefix: source package version, flags, compiler, toolchain file.
win_qt_key() {
  { echo "qt6-base $(win_qt_source_version)"
    printf '%s\n' "${win_qt_configure[@]}" "${win_qt_cmake[@]}"
    win_compiler_id
    cat "$win_root/cmake/mingw-w64-x86_64.cmake"; } | win_sha
}

win_qt_source_version() { win_source_version qt6-base; }

win_qt_prefix() { echo "$win_cache/qt-$(win_qt_source_version)-$(win_qt_key)"; }

# libqrencode and GoogleTest for Windows, both small. GoogleTest is static;
# libqrencode is a DLL that ships beside the program, so that users can put
# their own build in its place (LGPL).
win_libs_cmake=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF)
win_qrencode_cmake=(-DBUILD_SHARED_LIBS=ON)

win_libs_key() {
  { echo "qrencode $(win_source_version qrencode)"
    echo "googletest $(dpkg-query -W -f='${Version}' googletest 2>/dev/null)"
    printf '%s\n' "${win_libs_cmake[@]}" "${win_qrencode_cmake[@]}"
    win_compiler_id
    cat "$win_root/cmake/mingw-w64-x86_64.cmake"; } | win_sha
}

win_source_version() {
  # Empty where Debian's source packages are not enabled yet.
  { apt-cache showsrc "$1" 2>/dev/null || true; } | sed -n 's/^Version: //p' | sort -V | tail -1
}

win_libs_prefix() { echo "$win_cache/libs-$(win_libs_key)"; }

# Wine's 64-bit loader (Debian keeps it out of PATH).
win_wine() {
  command -v wine64 2>/dev/null || echo /usr/lib/wine/wine64
}

# The folder that holds the program and everything it needs.
win_dist="$win_build/dist/quillomat"
