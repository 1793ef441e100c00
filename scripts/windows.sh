#!/usr/bin/env bash
# Pravolo for Windows x64, made on Debian: the installer Pravolo-1.0-setup.exe and a portable
# folder (and its zip) in build-windows/, from Debian's own compilers and sources.
#
#   scripts/windows.sh                 install what is missing, build, gather, package
#   scripts/windows.sh --libraries     only the libraries for Windows (Qt, SQLite, libmpg123)
#   scripts/windows.sh --test          also build the client's tests and run them under Wine
#   scripts/windows.sh --smoke         also install the installer silently under Wine, sign in,
#                                      draw and answer a question, take a screenshot
#   --cache DIR                        where the libraries are fetched and built (kept between runs);
#                                      default $PRAVOLO_WINDOWS_CACHE, else
#                                      ${XDG_CACHE_HOME:-~/.cache}/pravolo-windows
#   --build DIR                        where the client is built (default: build-windows/)
#
# The libraries are built once: each stage leaves a stamp in the cache and is skipped next time.
# The wall time of each stage goes to <cache>/times.log.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${PRAVOLO_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pravolo-windows}"
out="$root/build-windows"
only_libraries=0 run_tests=0 run_smoke=0
jobs="${PRAVOLO_WINDOWS_JOBS:-$(nproc)}"

while [ $# -gt 0 ]; do
  case "$1" in
    --cache) cache="$2"; shift 2 ;;
    --build) out="$2"; shift 2 ;;
    --libraries) only_libraries=1; shift ;;
    --test) run_tests=1; shift ;;
    --smoke) run_smoke=1; shift ;;
    -h|--help) sed -n '2,/^set -e/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "windows.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

mkdir -p "$cache" "$out"
cache="$(cd "$cache" && pwd)"
out="$(cd "$out" && pwd)"
src="$cache/src"        # Debian's source packages, unpacked
work="$cache/build"     # the libraries' build folders
prefix="$cache/prefix"  # what the client links against and ships: Qt, SQLite, libmpg123
stamps="$cache/stamps"
mkdir -p "$src" "$work" "$prefix" "$stamps"
export PRAVOLO_WINDOWS_PREFIX="$prefix"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
triplet=x86_64-w64-mingw32
version="$(sed -nE 's/^project\([A-Za-z]+ VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt" | cut -d. -f1,2)"

log() { printf '[windows.sh %s] %s\n' "$(date -u +%H:%M:%S)" "$*" >&2; }

# The processor time (user and system, in seconds) of everything this script has waited for.
cpu_seconds() { awk -v hz="$(getconf CLK_TCK)" '{print int(($16 + $17) / hz)}' /proc/$$/stat; }

# What a stage is made from: its function and the patches it applies. A stamp holds this, so that
# a cache made by another recipe (other options, another patch) is built again, from the start.
recipe() {
  { declare -f "$1" build_qtmodule; cat "$root"/packaging/windows/patches/"$2"-*.patch 2>/dev/null || true; } |
    sha256sum | cut -c1-16
}

# stage NAME FUNCTION: runs FUNCTION once per cache and recipe, timing it. Beside the wall time, its
# processor time: on a machine whose cores it has to itself, the stage takes about that divided by
# the number of jobs.
stage() {
  local name="$1" fn="$2" made
  made="$(recipe "$fn" "$name")"
  if [ "$(cat "$stamps/$name" 2>/dev/null)" = "$made" ]; then return 0; fi
  # A build folder of another recipe (or of a cache from before recipes) starts again.
  if [ "$(cat "$work/$name.recipe" 2>/dev/null)" != "$made" ]; then
    [ -e "$stamps/$name" ] && log "$name: its recipe changed, built again"
    rm -rf "${work:?}/$name" "$stamps/$name"
    echo "$made" >"$work/$name.recipe"
  fi
  log "$name: start"
  # An interrupted Qt build goes on: its times then count only this run's part.
  local part=""; if configured "$work/$name"; then part=", resumed"; fi
  local t0 c0; t0=$(date +%s); c0=$(cpu_seconds)
  "$fn"
  local t=$(( $(date +%s) - t0 )) c=$(( $(cpu_seconds) - c0 ))
  printf '%s %s wall %ds, processor %ds, %d jobs%s (%s)\n' "$(date -u +%FT%TZ)" "$name" "$t" "$c" "$jobs" \
      "$part" "$(uptime | sed 's/.*load/load/')" >>"$cache/times.log"
  echo "$made" >"$stamps/$name"
  log "$name: done in ${t}s"
}

# --- what this needs on the build machine ---------------------------------------------------
install_packages() {
  "$root/scripts/install-deps.sh" --windows
}

# --- Debian's sources -------------------------------------------------------------------------
# A private apt configuration with deb-src entries for the archive this machine already uses
# (its own suite and address, read from its apt configuration), so that the machine's own
# configuration is left alone.
apt_private() {
  local conf="$cache/apt" codename
  codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
  mkdir -p "$conf/sources.list.d" "$conf/lists/partial" "$conf/archives/partial"
  : >"$conf/sources.list"
  : >"$conf/sources.list.d/pravolo-src.sources"
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    # deb822 stanzas: keep those of this release's suites, as deb-src.
    awk -v rel="$codename" '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && suites ~ ("(^| )" rel "(-[a-z]+)?( |$)")) {
          print "Types: deb-src"; print "URIs: " uris; print "Suites: " suites
          print "Components: " comps; if (signed != "") print "Signed-By: " signed; print ""
        }
        types = uris = suites = comps = signed = ""
      }
      /^[ \t]*$/ { flush(); next }
      /^#/ { next }
      /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
      /^URIs:/ { sub(/^URIs:[ \t]*/, ""); uris = $0 }
      /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
      /^Components:/ { sub(/^Components:[ \t]*/, ""); comps = $0 }
      /^Signed-By:/ { sub(/^Signed-By:[ \t]*/, ""); signed = $0 }
      END { flush() }' "$f" >>"$conf/sources.list.d/pravolo-src.sources"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] || continue
    awk -v rel="$codename" '$1 == "deb" {
        i = 2; if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        if ($(i + 1) ~ ("^" rel "(-[a-z]+)?$")) { $1 = "deb-src"; print } }' "$f" >>"$conf/sources.list"
  done
  if ! [ -s "$conf/sources.list" ] && ! [ -s "$conf/sources.list.d/pravolo-src.sources" ]; then
    echo "windows.sh: no apt source for $codename found in /etc/apt" >&2
    exit 1
  fi
  apt_opts=(-o "Dir::Etc::sourcelist=$conf/sources.list" -o "Dir::Etc::sourceparts=$conf/sources.list.d"
            -o "Dir::State::Lists=$conf/lists" -o "Dir::Cache=$conf" -o "Dir::Cache::archives=$conf/archives"
            -o "APT::Sandbox::User=$(id -un)" -o "Debug::NoLocking=1")
}

source_packages=(qt6-base qt6-shadertools qt6-multimedia sqlite3 mpg123)

fetch_sources() {
  apt_private
  apt-get "${apt_opts[@]}" update -qq
  mkdir -p "$src/debian"
  local p
  for p in "${source_packages[@]}"; do
    [ -n "$(tree "$p")" ] && continue
    (cd "$src/debian" && apt-get "${apt_opts[@]}" source -qq "$p") || unpack_unsigned "$p"
  done
}

# The archive lists an upstream signature (.asc) for some tarballs that it no longer serves:
# apt then stops before unpacking. The tarballs themselves arrived and match the .dsc's checksums,
# so the .dsc is unpacked without the missing entry.
unpack_unsigned() {
  local dsc
  dsc="$(ls "$src/debian/$1"_*.dsc 2>/dev/null | sort -V | tail -1)"
  [ -n "$dsc" ] || { echo "windows.sh: no source of $1" >&2; exit 1; }
  local missing=() name
  for name in $(awk '/^Files:/ {f = 1; next} /^[^ ]/ {f = 0} f {print $3}' "$dsc"); do
    [ -e "$src/debian/$name" ] || missing+=("$name")
  done
  local copy="$src/debian/.unsigned-$(basename "$dsc")"
  [ ${#missing[@]} -gt 0 ] || missing=("\n")
  grep -vF "${missing[@]/#/-e}" "$dsc" | sed '/^-----BEGIN PGP SIGNATURE/,$d; /^-----BEGIN PGP SIGNED/,/^$/d' >"$copy"
  (cd "$src/debian" && dpkg-source --no-check -x "$copy")
  rm -f "$copy"
}

# The unpacked tree of a source package (the newest, if several).
tree() { find "$src/debian" -maxdepth 1 -mindepth 1 -type d -name "$1-[0-9]*" | sort -V | tail -1; }

# --- SQLite and libmpg123 -----------------------------------------------------------------------
build_sqlite() {
  local b="$work/sqlite"
  rm -rf "$b"; mkdir -p "$b"
  # The amalgamation (one sqlite3.c) is generated on this machine with its own compiler and tclsh,
  # then compiled for Windows into one DLL.
  (cd "$b" && "$(tree sqlite3)/configure" --disable-tcl >configure.log \
   && make -j"$jobs" sqlite3.c sqlite3.h >make.log \
   && $triplet-gcc-posix -O2 -shared -o libsqlite3-0.dll sqlite3.c -Wl,--out-implib,libsqlite3.dll.a \
        -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_ENABLE_COLUMN_METADATA \
        -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_RTREE -DSQLITE_ENABLE_MATH_FUNCTIONS \
   && mkdir -p "$prefix/bin" "$prefix/lib" "$prefix/include" \
   && cp libsqlite3-0.dll "$prefix/bin/" && cp libsqlite3.dll.a "$prefix/lib/" \
   && cp sqlite3.h "$(tree sqlite3)/src/sqlite3ext.h" "$prefix/include/")
}

build_mpg123() {
  local b="$work/mpg123"
  rm -rf "$b"; mkdir -p "$b"
  # Only the decoding library: the client reads clips' lengths with it.
  (cd "$b" && "$(tree mpg123)/configure" --host=$triplet --prefix="$prefix" \
       --disable-static --enable-shared --with-cpu=x86-64 --disable-modules \
       CC=$triplet-gcc-posix >configure.log \
   && make -j"$jobs" src/libmpg123/libmpg123.la >make.log \
   && mkdir -p "$prefix/bin" "$prefix/lib/pkgconfig" "$prefix/include" \
   && cp src/libmpg123/.libs/libmpg123-0.dll "$prefix/bin/" \
   && cp src/libmpg123/.libs/libmpg123.dll.a "$prefix/lib/" \
   && cp src/libmpg123/mpg123.h "$(tree mpg123)/src/libmpg123/fmt123.h" "$prefix/include/" \
   && cp libmpg123.pc "$prefix/lib/pkgconfig/")
}

# Our mends of a library's sources (packaging/windows/patches/NAME-*.patch), each applied once.
apply_patches() { # NAME TREE
  local p
  for p in "$root"/packaging/windows/patches/"$1"-*.patch; do
    [ -e "$p" ] || continue
    if patch -d "$2" -p1 -R --dry-run -s -f <"$p" >/dev/null 2>&1; then continue; fi
    patch -d "$2" -p1 -s -f <"$p"
  done
}

# --- Qt -----------------------------------------------------------------------------------------
# Qt's programs (moc, rcc, uic, qsb) come from Debian's Qt of the same release.
host_cmake_dir="$(dirname "$(ls -d /usr/lib/*/cmake/Qt6HostInfo 2>/dev/null | head -1)")"
cmake_cross=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DPRAVOLO_WINDOWS_PREFIX="$prefix"
             -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake_dir")

# Whether a CMake build folder was configured to the end: an interrupted build then goes on
# where it stopped instead of starting again (ninja keeps what it built).
configured() { [ -e "$1/build.ninja" ] && grep -q 'Build files have been written' "$1/configure.log" 2>/dev/null; }

build_qtbase() {
  local b="$work/qtbase"
  # Without Direct2D, Qt 6.4 leaves the DirectWrite font database out of QtGui while the Windows
  # platform plugin still names it: the plugin asks for both (its GDI database serves instead).
  sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' \
    "$(tree qt6-base)/src/plugins/platforms/windows/qwindowsintegration.cpp"
  apply_patches qtbase "$(tree qt6-base)"
  if configured "$b"; then
    (cd "$b" && ninja -j"$jobs" >>build.log 2>&1 && ninja install >install.log 2>&1)
    return
  fi
  rm -rf "$b"; mkdir -p "$b"
  # Only what the client and its tests use: Core, Gui, Widgets, Network (TLS through Schannel),
  # Sql with its SQLite driver, Test; the Windows platform plugin; GIF, JPEG and ICO pictures.
  # XPM stays: Qt makes drag and drop depend on it, and Qt 6.4's widgets do not build without.
  # Tablet input goes: Debian's tarball lacks the Wintab headers it needs.
  (cd "$b" && "$(tree qt6-base)/configure" -prefix "$prefix" -release -shared \
      -xplatform win32-g++ -qt-host-path /usr -nomake examples -nomake tests \
      -schannel -no-openssl -no-dbus -no-opengl -no-feature-vulkan \
      -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype -no-fontconfig \
      -system-sqlite -sql-sqlite -no-sql-odbc -no-sql-psql -no-sql-mysql -no-sql-db2 -no-sql-ibase -no-sql-oci \
      -no-feature-tabletevent -no-feature-printsupport -no-feature-xml \
      -no-feature-pdf -no-feature-textodfwriter -no-feature-sessionmanager -no-feature-imageformat_ppm \
      -no-feature-imageformat_xbm \
      -no-feature-sql-odbc -no-feature-direct2d -no-feature-androiddeployqt \
      -no-feature-colordialog -no-feature-fontdialog -no-feature-lcdnumber -no-feature-mdiarea \
      -no-feature-splashscreen -no-feature-undoview -no-feature-wizard -no-feature-dial \
      -no-feature-keysequenceedit -no-feature-fontcombobox -no-feature-calendarwidget \
      -no-feature-datetimeedit -no-feature-errormessage -no-feature-commandlinkbutton \
      -no-feature-columnview -no-feature-toolbox -no-feature-dnslookup -no-feature-sctp \
      -no-feature-movie -no-feature-textmarkdownreader -no-feature-textmarkdownwriter \
      -- "${cmake_cross[@]}" -G Ninja \
      -DSQLite3_INCLUDE_DIR="$prefix/include" -DSQLite3_LIBRARY="$prefix/lib/libsqlite3.dll.a" \
      >configure.log 2>&1 \
   && ninja -j"$jobs" >build.log 2>&1 && ninja install >install.log 2>&1)
}

build_qtmodule() { # NAME PACKAGE [cmake options]
  local name="$1" pkg="$2"; shift 2
  local b="$work/$name"
  if configured "$b"; then
    (cd "$b" && ninja -j"$jobs" >>build.log 2>&1 && ninja install >install.log 2>&1)
    return
  fi
  rm -rf "$b"; mkdir -p "$b"
  (cd "$b" && cmake -S "$(tree "$pkg")" -B . -G Ninja "${cmake_cross[@]}" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
      -DCMAKE_PREFIX_PATH="$prefix" -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF "$@" >configure.log 2>&1 \
   && ninja -j"$jobs" >build.log 2>&1 && ninja install >install.log 2>&1)
}

build_shadertools() { build_qtmodule qtshadertools qt6-shadertools; }

build_multimedia() {
  # Its Windows sources name some of Windows' headers as the Windows SDK spells them (<Mferror.h>,
  # "Mfidl.h"); MinGW-w64's are in lower case, and Linux's file names are not: a header of the
  # SDK's name that includes MinGW's stands in for each.
  local compat="$work/qtmultimedia-compat" name lower
  rm -rf "$compat"; mkdir -p "$compat"
  for name in $(grep -rhoE '#include [<"][A-Za-z0-9_]+\.h[>"]' "$(tree qt6-multimedia)/src" | sed 's/.*[<"]\(.*\)[>"]/\1/' | sort -u); do
    [ -e "/usr/$triplet/include/$name" ] && continue
    lower="$(ls "/usr/$triplet/include" | grep -ix "$name" | head -1)" || continue
    [ -n "$lower" ] && printf '#include <%s>\n' "$lower" >"$compat/$name"
  done
  # Neither spatial audio (and so Resonance Audio, which only it uses) nor the video widgets are
  # wanted: the client plays clips.
  sed -i 's/^add_subdirectory(resonance-audio)$/if(QT_FEATURE_spatialaudio)\n    add_subdirectory(resonance-audio)\nendif()/;
          s/^if(TARGET Qt::Widgets)$/if(FALSE)/' "$(tree qt6-multimedia)/src/CMakeLists.txt"
  # One header names Qt's "QUrl.h", which exists only on a file system that ignores case.
  sed -i 's/^#include "QUrl.h"$/#include <QUrl>/' \
    "$(tree qt6-multimedia)/src/plugins/multimedia/windows/player/mfplayercontrol_p.h"
  # FindWMF looks for Mf, Mfplat, ...: MinGW-w64's libraries are named in lower case.
  local wmf=() l
  for l in strmiids amstrmid dmoguids uuid msdmo ole32 oleaut32 mf mfuuid mfplat mfcore propsys; do
    wmf+=(-DWMF_${l^^}_LIBRARY="/usr/$triplet/lib/lib$l.a")
  done
  # The Windows Media Foundation backend only: no FFmpeg, no Qt Quick parts.
  build_qtmodule qtmultimedia qt6-multimedia -DFEATURE_ffmpeg=OFF -DFEATURE_gstreamer=OFF \
      -DFEATURE_spatialaudio=OFF -DFEATURE_spatialaudio_quick3d=OFF -DFEATURE_wmf=ON \
      -DCMAKE_CXX_FLAGS="-isystem $compat" -DCMAKE_C_FLAGS="-isystem $compat" "${wmf[@]}"
}

libraries() {
  stage fetch fetch_sources
  stage sqlite build_sqlite
  stage mpg123 build_mpg123
  stage qtbase build_qtbase
  stage qtshadertools build_shadertools
  stage qtmultimedia build_multimedia
}

# --- the client ---------------------------------------------------------------------------------
mingw_runtime=(/usr/lib/gcc/$triplet/*-posix /usr/$triplet/lib)

build_client() { # [with tests]
  local tests="${1:-0}" launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  local server_opts=()
  if [ "$tests" = 1 ] && [ -n "${linux_server:-}" ]; then
    server_opts=(-DPRAVOLO_LINUX_SERVER="$linux_server")
  fi
  if [ "$tests" = 1 ]; then server_opts+=(-DCMAKE_CROSSCOMPILING_EMULATOR="$(wine_bin)"); fi
  # pkg-config reads libmpg123's file of the Windows prefix, never the build machine's.
  PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH="" \
  cmake -S "$root" -B "$out/build" -G Ninja "${cmake_cross[@]}" "${launcher[@]}" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
      -DPRAVOLO_BUILD_TESTS="$([ "$tests" = 1 ] && echo ON || echo OFF)" -DPRAVOLO_BUILD_BENCH=OFF \
      "${server_opts[@]}" >"$out/configure.log"
  if [ "$tests" = 1 ]; then
    nice -n 19 cmake --build "$out/build" -j "$jobs"
  else
    nice -n 19 cmake --build "$out/build" -j "$jobs" --target pravolo
  fi
}

# The DLLs a program or plugin imports that this build ships (Qt's, SQLite's, libmpg123's, MinGW's
# runtime); the others are Windows' own.
imports() { $triplet-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'; }
find_dll() {
  local d
  for d in "$prefix/bin" "${mingw_runtime[@]}"; do
    if [ -e "$d/$1" ]; then echo "$d/$1"; return 0; fi
  done
  # Windows' names are not case-sensitive.
  for d in "$prefix/bin" "${mingw_runtime[@]}"; do
    find "$d" -maxdepth 1 -iname "$1" -print -quit | grep . && return 0
  done
  return 1
}
# Copies the DLLs that FILE needs into DIR, and theirs, and so on.
copy_imports() { # FILE DIR
  local name found
  for name in $(imports "$1"); do
    [ -e "$2/$name" ] && continue
    found="$(find_dll "$name")" || continue
    cp "$found" "$2/$name"
    $triplet-strip --strip-unneeded "$2/$name"
    copy_imports "$2/$name" "$2"
  done
}

# The plugins the client loads: the Windows platform, TLS through Schannel, the picture formats
# it shows, the SQLite driver of the journal, the Windows multimedia backend; and, where this Qt
# has them, the native style, the certificate-only TLS backend and the network information.
plugins=(platforms/qwindows.dll tls/qschannelbackend.dll imageformats/qgif.dll imageformats/qico.dll
         imageformats/qjpeg.dll sqldrivers/qsqlite.dll multimedia/windowsmediaplugin.dll)
optional_plugins=(styles/qwindowsvistastyle.dll tls/qcertonlybackend.dll
                  networkinformation/qnetworklistmanager.dll)

gather() {
  local dist="$out/Pravolo" p
  rm -rf "$dist"; mkdir -p "$dist"
  cp "$out/build/src/pravolo.exe" "$dist/"
  $triplet-strip "$dist/pravolo.exe"
  copy_imports "$dist/pravolo.exe" "$dist"
  for p in "${plugins[@]}" "${optional_plugins[@]}"; do
    if [ ! -e "$prefix/plugins/$p" ]; then
      case " ${plugins[*]} " in
        *" $p "*) echo "windows.sh: the Qt plugin $p was not built" >&2; exit 1 ;;
        *) log "no $p in this Qt"; continue ;;
      esac
    fi
    mkdir -p "$dist/$(dirname "$p")"
    cp "$prefix/plugins/$p" "$dist/$p"
    $triplet-strip --strip-unneeded "$dist/$p"
    copy_imports "$dist/$p" "$dist"
  done
  # Qt finds its plugins and translations beside the program.
  printf '[Paths]\nPrefix=.\nPlugins=.\nTranslations=translations\n' >"$dist/qt.conf"
  # The standard dialog buttons in Chinese: Debian's translations of the same Qt release.
  mkdir -p "$dist/translations"
  cp /usr/share/qt6/translations/qtbase_zh_CN.qm "$dist/translations/"
  cp "$root/packaging/icons/pravolo.ico" "$dist/"
  licences "$dist"
  # Whatever a DLL needs and this build does not ship must be Windows' own.
  local missing
  missing="$(for f in $(find "$dist" -iname '*.dll' -o -iname '*.exe'); do imports "$f"; done | sort -u |
             while read -r n; do [ -e "$dist/$n" ] || find_dll "$n" >/dev/null || echo "$n"; done |
             grep -viE '^(api-ms-win-|ext-ms-)' | tr '\n' ' ')"
  log "Windows' own DLLs used: $missing"
  (cd "$out" && rm -f "Pravolo-$version-portable.zip" && zip -qr9 "Pravolo-$version-portable.zip" Pravolo)
}

# Qt's LGPL notices, the other licences, and where the exact sources are.
licences() {
  local dist="$1" p
  mkdir -p "$dist/licenses"
  cp "$(tree qt6-base)/LICENSES/LGPL-3.0-only.txt" "$(tree qt6-base)/LICENSES/GPL-3.0-only.txt" "$dist/licenses/"
  for p in qt6-base qt6-multimedia sqlite3 mpg123; do
    cp "$(tree "$p")/debian/copyright" "$dist/licenses/$p.copyright.txt"
  done
  cp "$(tree mpg123)/COPYING" "$dist/licenses/mpg123.COPYING.txt"
  cp "$root/LICENSE" "$dist/licenses/Pravolo.LICENSE.txt"
  # The GCC runtime (libstdc++, libgcc) and winpthreads, from Debian's MinGW-w64 packages.
  cp /usr/share/doc/gcc-mingw-w64-base/copyright "$dist/licenses/mingw-w64-gcc-runtime.copyright.txt"
  cp /usr/share/doc/mingw-w64-common/copyright "$dist/licenses/mingw-w64.copyright.txt"
  {
    echo "Pravolo $version for Windows"
    echo "Copyright 2026 The Pravolo developers."
    echo
    echo "Pravolo is free software: you can redistribute it and/or modify it under the terms of"
    echo "the GNU General Public License as published by the Free Software Foundation, either"
    echo "version 3 of the License, or (at your option) any later version"
    echo "(licenses/Pravolo.LICENSE.txt). It is distributed in the hope that it will be useful,"
    echo "but WITHOUT ANY WARRANTY; without even the implied warranty of MERCHANTABILITY or"
    echo "FITNESS FOR A PARTICULAR PURPOSE. Its source, as this installer was built from it, is"
    echo "in Pravolo-$version-sources.zip beside this installer (pravolo-$version/)."
    echo
    echo "Pravolo uses these libraries, each in its own DLL beside pravolo.exe, which you may"
    echo "replace with your own build of the same library:"
    echo
    for p in qt6-base qt6-multimedia sqlite3 mpg123; do
      printf '  %-16s %s\n' "$p" "$(sed -n 's/^Version: //p' "$(ls "$src/debian/${p}"_*.dsc | sort -V | tail -1)")"
    done
    echo
    echo "(Qt Multimedia's shaders were compiled with Qt Shader Tools, qt6-shadertools"
    echo "$(sed -n 's/^Version: //p' "$(ls "$src/debian/qt6-shadertools"_*.dsc | sort -V | tail -1)"), which is not itself inside.)"
    echo
    echo "Qt (Qt6Core, Qt6Gui, Qt6Widgets, Qt6Network, Qt6Sql, Qt6Multimedia and the plugins) is"
    echo "The Qt Company's, used under the GNU Lesser General Public License version 3"
    echo "(licenses/LGPL-3.0-only.txt, which adds to licenses/GPL-3.0-only.txt). libmpg123 is used"
    echo "under the GNU Lesser General Public License version 2.1 (licenses/mpg123.COPYING.txt)."
    echo "SQLite is in the public domain. The GCC runtime (libstdc++, libgcc) is under the GPL with"
    echo "the GCC Runtime Library Exception; winpthreads under an MIT-style licence"
    echo "(licenses/mingw-w64*). Each library's own notices, with those of the code it bundles"
    echo "(zlib, libpng, libjpeg, PCRE2, HarfBuzz, FreeType and more in Qt), are in licenses/*.copyright.txt."
    echo
    echo "The exact sources of these libraries are Debian 12's source packages of the versions above"
    echo "(their .dsc, upstream tarballs and Debian patches), packed in Pravolo-$version-sources.zip"
    echo "beside this installer, and available from any Debian archive mirror"
    echo "(apt-get source PACKAGE=VERSION). They were built with their options by windows.sh and"
    echo "mingw-w64-x86_64.cmake, which are in that zip too."
  } >"$dist/LICENSES.txt"
}

package() {
  local files="$out/installed-files.nsh" f d
  # The uninstaller removes exactly what the installer put.
  (cd "$out/Pravolo" && find . -type f | sed 's|^\./||' | sort | while read -r f; do
     printf 'Delete "$INSTDIR\\%s"\n' "${f//\//\\}"; done
   find . -mindepth 1 -type d | sed 's|^\./||' | sort -r | while read -r d; do
     printf 'RMDir "$INSTDIR\\%s"\n' "${d//\//\\}"; done) >"$files"
  makensis -V2 -DVERSION="$version" -DSOURCE="$out/Pravolo" -DFILES="$files" \
      -DOUTFILE="$out/Pravolo-$version-setup.exe" "$root/packaging/windows/pravolo.nsi"
  # The exact sources of the libraries inside.
  (cd "$src/debian" && rm -f "$out/Pravolo-$version-sources.zip" &&
   zip -q0 "$out/Pravolo-$version-sources.zip" $(for p in "${source_packages[@]}"; do
       dsc="$(ls "${p}"_*.dsc | sort -V | tail -1)"; echo "$dsc"
       awk '/^Files:/ {f = 1; next} /^[^ ]/ {f = 0} f {print $3}' "$dsc" | while read -r n; do [ -e "$n" ] && echo "$n"; done
     done) &&
   zip -qj "$out/Pravolo-$version-sources.zip" "$root/scripts/windows.sh" "$toolchain")
  # Pravolo's own source, as committed where this was built (the GPL's corresponding source).
  local own="$out/pravolo-$version-source.zip"
  if git -C "$root" rev-parse -q --verify HEAD >/dev/null; then
    git -C "$root" archive --format=zip --prefix="pravolo-$version/" -o "$own" HEAD
    (cd "$out" && zip -q0 "Pravolo-$version-sources.zip" "$(basename "$own")") && rm -f "$own"
  else
    log "not a git work tree: Pravolo's own source is not in the sources zip"
  fi
}

# --- under Wine ---------------------------------------------------------------------------------
wine_bin() { command -v wine64 || command -v wine || echo /usr/lib/wine/wine64; }
wineserver_bin() { command -v wineserver || echo /usr/lib/wine/wineserver; }

# A scratch Wine prefix, made anew; Wine's Mono and Gecko are not wanted.
wine_prefix() { # DIR
  rm -rf "$1"; mkdir -p "$1"
  export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  "$(wine_bin)" wineboot --init >/dev/null 2>&1
  "$(wineserver_bin)" -w
}

# The Linux build's pravolo-server, which the Windows end-to-end test and the smoke run talk to:
# PRAVOLO_LINUX_BUILD names a Linux build folder that has one (CI's), else one is built here.
linux_server_binary() {
  local dir="${PRAVOLO_LINUX_BUILD:-$out/linux}"
  if [ ! -x "$dir/server/pravolo-server" ]; then
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPRAVOLO_BUILD_TESTS=OFF \
        -DPRAVOLO_BUILD_BENCH=OFF >"$out/linux-configure.log"
    nice -n 19 cmake --build "$dir" -j "$jobs" --target pravolo-server >&2
  fi
  echo "$dir/server/pravolo-server"
}

# The client's tests, cross-built, under Wine: each test program with the offscreen platform,
# Qt's DLLs found through WINEPATH and its plugins through a qt.conf, in a scratch prefix.
windows_tests() {
  wine_prefix "$out/wine-tests"
  local tests="$out/build/tests" d winepath="" 
  for d in "$prefix/bin" "${mingw_runtime[@]}"; do winepath+="Z:${d//\//\\};"; done
  # The offscreen platform on Windows reads fonts from <Libraries>/fonts alone: the ones the
  # Linux tests see (Liberation, Noto CJK) go there.
  local fonts="$out/wine-tests-lib/fonts" f
  rm -rf "$fonts"; mkdir -p "$fonts"
  for f in /usr/share/fonts/truetype/liberation2/LiberationSans-*.ttf \
           /usr/share/fonts/opentype/noto/NotoSansCJK-{Regular,Bold}.ttc \
           /usr/share/fonts/opentype/noto/NotoSerifCJK-{Regular,Bold}.ttc; do
    [ -e "$f" ] && ln -s "$f" "$fonts/"
  done
  printf '[Paths]\nPrefix=Z:%s\nLibraries=Z:%s\n' "$prefix" "$out/wine-tests-lib" >"$tests/qt.conf"
  export WINEPATH="$winepath"
  # Wine's server and its services start here, apart from the tests: started by a test, they would
  # keep that test's output open, and CTest would wait for it to its time-out.
  "$(wineserver_bin)" -p >/dev/null 2>&1 </dev/null
  "$(wine_bin)" wineboot >/dev/null 2>&1 </dev/null
  # One session holds the tests, Wine and the Linux servers beside them, so that whatever a
  # failed test leaves running ends with it.
  local rc=0
  # A test program that failed among the others runs once more alone, and the log names it: under
  # Wine a few window tests have failed by chance beside two dozen others (never alone), which
  # says nothing of the program on Windows. One that fails alone fails the run.
  setsid bash -c 'ctest --test-dir "$1" --output-on-failure -j "$2" --timeout 600; rc=$?
                  if [ $rc -ne 0 ]; then
                    echo "windows.sh: failed beside the others, run again alone:" \
                         "$(sed -n "s/^[0-9]*://p" "$1/Testing/Temporary/LastTestsFailed.log" | tr "\n" " ")"
                    ctest --test-dir "$1" --output-on-failure --rerun-failed -j 1 --timeout 600; rc=$?
                  fi
                  "$3" -k; pkill -s 0 -x pravolo-server; exit $rc' _ "$out/build" "$jobs" "$(wineserver_bin)" || rc=$?
  return $rc
}

# The installer under Wine, as a school's deployment tool runs it: silently, per machine; then the
# installed program on a virtual screen with the Windows platform plugin, the service's address
# set for the machine in the registry, signed in, a question drawn and answered, a screenshot
# (smoke.png). Wine has no Chinese font of its own: Debian's Noto Sans CJK goes into its Fonts.
smoke() {
  local wp="$out/wine-smoke" wine; wine="$(wine_bin)"
  wine_prefix "$wp"
  cp /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc "$wp/drive_c/windows/Fonts/"
  local t0; t0=$(date +%s)
  "$wine" "$out/Pravolo-$version-setup.exe" /S
  "$(wineserver_bin)" -w
  log "silent install: $(( $(date +%s) - t0 ))s"
  local installed="$wp/drive_c/Program Files/Pravolo"
  [ -e "$installed/pravolo.exe" ] || { echo "windows.sh: nothing installed in $installed" >&2; return 1; }
  [ -e "$wp/drive_c/users/Public/Desktop/Pravolo.lnk" ] || { echo "windows.sh: no desktop shortcut" >&2; return 1; }
  [ -e "$wp/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Pravolo.lnk" ] ||
    { echo "windows.sh: no Start-menu shortcut" >&2; return 1; }
  "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Pravolo' /v UninstallString /reg:64 |
    grep -q 'uninstall.exe' || { echo "windows.sh: no uninstaller listed" >&2; return 1; }

  # The service on a free port, with a bank of one grammar question at the client's first rules
  # (whose answer is A) and one account: the draw brings a question with options, and answering A
  # is right. Both are made before the service starts, so that it serves them from the first request.
  local server_log="$out/smoke-server.log" base="" i db="$out/smoke.db"
  rm -f "$db" "$db"-* "$db".signin-key
  "$linux_server" bank import "$root/tests/data/smoke-bank/bank.json" --db "$db" --no-sample >/dev/null
  printf 'essai,violon2025\n' >"$out/smoke-accounts.csv"
  "$linux_server" accounts import "$out/smoke-accounts.csv" --db "$db" >/dev/null
  "$linux_server" --port 0 --db "$db" >"$server_log" 2>&1 &
  local server_pid=$!
  for i in $(seq 100); do
    base="$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$server_log" | head -1)" && [ -n "$base" ] && break
    sleep 0.2
  done
  [ -n "$base" ] || { echo "windows.sh: pravolo-server did not start" >&2; kill "$server_pid"; return 1; }
  "$wine" reg add 'HKLM\Software\Pravolo\Pravolo\service' /v url /t REG_SZ /d "$base" /f /reg:64 >/dev/null
  # Wine's session so far has a desktop without a screen; the program gets one of its own.
  "$(wineserver_bin)" -w

  # A virtual screen of its own. Xvfb picks a free display and writes its number once it takes
  # connections: before that, every X client fails (a loaded machine starts it slowly).
  local display_file="$out/smoke-display" n=""
  rm -f "$display_file"
  Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp >"$display_file" 2>"$out/smoke-xvfb.log" &
  local xvfb_pid=$!
  for i in $(seq 300); do
    n="$(head -1 "$display_file" 2>/dev/null)" && [ -n "$n" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.2
  done
  if [ -z "$n" ]; then
    echo "windows.sh: Xvfb did not start (see $out/smoke-xvfb.log)" >&2
    kill "$xvfb_pid" "$server_pid" 2>/dev/null || true
    return 1
  fi
  export DISPLAY=":$n"
  local rc=0
  ( set -e
    # until SECONDS COMMAND...: waits for COMMAND to succeed, looking twice a second.
    until_true() { local end=$(( $(date +%s) + $1 )); shift
                   until "$@"; do [ "$(date +%s)" -lt "$end" ] || return 1; sleep 0.5; done; }
    # The answers the service kept, as "COUNT RIGHT".
    answers() { python3 -c 'import sqlite3, sys
print(*sqlite3.connect(sys.argv[1]).execute("SELECT COUNT(*), COALESCE(SUM(correct), 0) FROM answers").fetchone())' "$db"; }
    answered() { [ "$(answers)" != "0 0" ]; }
    t0=$(date +%s%N)
    "$wine" "C:\\Program Files\\Pravolo\\pravolo.exe" >"$out/smoke-client.log" 2>&1 &
    start="$(timeout 120 xdotool search --sync --name '^PravoloV1\.0$' | head -1)"
    [ -n "$start" ] || { echo "windows.sh: no start window on screen" >&2; exit 1; }
    echo "start-up under Wine: $(( ($(date +%s%N) - t0) / 1000000 )) ms" >>"$out/smoke-times.log"
    until_true 60 grep -q 'getmainadconfig' "$server_log"
    xdotool windowactivate --sync "$start" 2>/dev/null || xdotool windowfocus --sync "$start"
    # The focus is on "退出练习"; the next button is "开始练习".
    xdotool key --delay 200 Tab space
    login="$(timeout 60 xdotool search --sync --name '^帐号登录$' | head -1)"
    [ -n "$login" ] || { echo "windows.sh: no sign-in dialog on screen" >&2; exit 1; }
    xdotool windowactivate --sync "$login" 2>/dev/null || xdotool windowfocus --sync "$login"
    xdotool type --delay 80 essai
    xdotool key Tab
    xdotool type --delay 80 violon2025
    xdotool key Return
    main="$(timeout 60 xdotool search --sync --name '^练习测试$' | head -1)"
    [ -n "$main" ] || { echo "windows.sh: no practice window on screen" >&2; exit 1; }
    # The window is ready once it has asked for the student's history.
    until_true 60 grep -q 'Gethistorytidlist' "$server_log"
    xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
    # N draws; A answers once the question is there (it was fetched: GetTD, then its clip is none).
    xdotool key n
    until_true 60 grep -q 'GetTD' "$server_log"
    for i in $(seq 20); do
      xdotool key a
      until_true 3 answered && break
    done
    [ "$(answers)" = "1 1" ] || { echo "windows.sh: the service has not the one right answer: $(answers)" >&2; exit 1; }
    import -display "$DISPLAY" -window root "$out/smoke.png"
    # The verdict "恭喜您，回答正确!" is drawn in a green of its own (the other green texts are
    # another): it is on screen if that green is.
    green="$(convert "$out/smoke.png" -alpha off -fuzz 6% -fill black +opaque 'rgb(3,96,3)' \
             -fill white -opaque 'rgb(3,96,3)' -format '%[fx:int(mean*w*h+0.5)]' info:)"
    echo "verdict's green pixels on screen: $green" >>"$out/smoke-times.log"
    [ "$green" -ge 40 ] || { echo "windows.sh: no verdict on screen ($green green pixels)" >&2; exit 1; }
  ) || rc=$?
  "$(wineserver_bin)" -k || true
  kill "$xvfb_pid" "$server_pid" 2>/dev/null || true
  wait "$xvfb_pid" "$server_pid" 2>/dev/null || true
  [ "$rc" = 0 ] && log "smoke run passed: $out/smoke.png" || log "smoke run failed ($rc); see $out/smoke-*.log"
  return "$rc"
}

main() {
  if [ "${PRAVOLO_WINDOWS_SKIP_INSTALL:-0}" != 1 ]; then install_packages; fi
  libraries
  [ "$only_libraries" = 1 ] && return 0
  local t0; t0=$(date +%s)
  if [ "$run_tests" = 1 ] || [ "$run_smoke" = 1 ]; then linux_server="$(linux_server_binary)"; fi
  if [ "$run_tests" = 1 ]; then
    build_client 1
  else
    build_client 0
  fi
  log "client built in $(( $(date +%s) - t0 ))s"
  gather
  package
  ls -la "$out"/Pravolo-"$version"-* >&2
  if [ "$run_tests" = 1 ]; then windows_tests; fi
  if [ "$run_smoke" = 1 ]; then smoke; fi
}

# Everything above is read before anything runs: the script can be edited while it builds.
main "$@"; exit
