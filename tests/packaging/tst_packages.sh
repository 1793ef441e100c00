#!/usr/bin/env bash
# Builds the Debian packages pravolo and pravolo-server from this build tree with cpack, unpacks
# them into a scratch root and checks what they hold; then installs them with dpkg into another
# scratch root, so that the maintainer scripts run, and purges them again.
#   tst_packages.sh <build dir> <source dir> <version> <sanitize: 0 or 1> <cpack>
set -euo pipefail

build=$1 source=$2 version=$3 sanitize=$4 cpack=$5
if [ "$sanitize" = 1 ]; then
  echo "SKIP: packages are made from the normal build, never from a sanitizer build"
  exit 77
fi

failures=0
trap 'echo "FAIL: stopped by a failing command at line $LINENO"' ERR
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
need() {
  command -v "$1" >/dev/null || { echo "FAIL: $1 is missing; scripts/install-deps.sh installs it"; exit 1; }
}
for tool in dpkg-deb dpkg-parsechangelog readelf desktop-file-validate appstreamcli lintian systemd-analyze; do
  need "$tool"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- build the packages
if ! (cd "$build" && "$cpack" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1); then
  cat "$work/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
arch=$(dpkg --print-architecture)
client=$work/out/pravolo_${version}_${arch}.deb
server=$work/out/pravolo-server_${version}_${arch}.deb
built=$(find "$work/out" -maxdepth 1 -name '*.deb' -printf '%f\n' | sort | tr '\n' ' ')
[ "$built" = "pravolo-server_${version}_${arch}.deb pravolo_${version}_${arch}.deb " ] ||
  { echo "FAIL: cpack made: $built"; exit 1; }

field() { dpkg-deb -f "$1" "$2"; }
for deb in "$client" "$server"; do
  [ "$(field "$deb" Version)" = "$version" ] || fail "$deb: Version $(field "$deb" Version)"
  [ -n "$(field "$deb" Maintainer)" ] || fail "$deb: no Maintainer"
  # dpkg-shlibdeps ran: the Qt libraries the program links are named with their versions.
  field "$deb" Depends | grep -q 'libqt6core6 (>= ' || fail "$deb: Depends lacks libqt6core6: $(field "$deb" Depends)"
done
[ "$(field "$client" Package)" = pravolo ] || fail "client package is $(field "$client" Package)"
[ "$(field "$server" Package)" = pravolo-server ] || fail "server package is $(field "$server" Package)"
field "$client" Depends | grep -q 'libqt6widgets6' || fail "pravolo does not depend on libqt6widgets6"
# The progress window draws its charts itself (one way on every system): no Qt Charts. The journal
# of answers goes through Qt's SQLite driver.
! field "$client" Depends | grep -q 'libqt6charts6' || fail "pravolo depends on libqt6charts6"
field "$client" Depends | grep -q 'libqt6sql6-sqlite' || fail "pravolo does not depend on Qt's SQLite driver"
field "$server" Depends | grep -q 'libqt6sql6-sqlite' || fail "pravolo-server does not depend on Qt's SQLite driver"
field "$server" Depends | grep -q 'libargon2-1' || fail "pravolo-server does not depend on libargon2-1"

# --- the file lists, exactly
files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort; }
app=org.pravolo.Pravolo
{
  echo usr/bin/pravolo
  echo usr/share/applications/$app.desktop
  echo usr/share/metainfo/$app.metainfo.xml
  for size in 16 22 24 32 48 64 128 256; do echo "usr/share/icons/hicolor/${size}x$size/apps/$app.png"; done
  echo usr/share/icons/hicolor/scalable/apps/$app.svg
  echo usr/share/man/man1/pravolo.1.gz
  echo usr/share/doc/pravolo/copyright
  echo usr/share/doc/pravolo/changelog.gz
} | sort >"$work/client.expected"
{
  echo usr/bin/pravolo-server
  echo usr/lib/systemd/system/pravolo-server.service
  echo usr/lib/systemd/system/pravolo-server@.service
  for cfg in pravolo.cfg pravolo-http.cfg pravolo-https.cfg; do echo usr/share/doc/pravolo-server/haproxy/$cfg; done
  echo etc/default/pravolo-server
  echo usr/share/man/man1/pravolo-server.1.gz
  echo usr/share/doc/pravolo-server/copyright
  echo usr/share/doc/pravolo-server/changelog.gz
  # The whole sample bank, as the source tree has it.
  (cd "$source/server/data" && find . -type f ! -name server.qrc | sed 's|^\./|usr/share/pravolo-server/|')
} | sort >"$work/server.expected"
files "$client" >"$work/client.actual"
files "$server" >"$work/server.actual"
diff -u "$work/client.expected" "$work/client.actual" || fail "pravolo's file list differs (- expected, + packaged)"
diff -u "$work/server.expected" "$work/server.actual" || fail "pravolo-server's file list differs (- expected, + packaged)"

# Owned by root; programs and folders 755, everything else 644.
for deb in "$client" "$server"; do
  dpkg-deb -c "$deb" | while read -r mode owner _ _ _ path _; do
    case "$mode" in
    d*) want=drwxr-xr-x ;;
    *) case "$path" in ./usr/bin/*) want=-rwxr-xr-x ;; *) want=-rw-r--r-- ;; esac ;;
    esac
    [ "$owner" = root/root ] || echo "FAIL: $path is owned by $owner"
    [ "$mode" = "$want" ] || echo "FAIL: $path has mode $mode, not $want"
  done
done | tee "$work/modes.log"
[ -s "$work/modes.log" ] && fail "ownership or modes (above)"

root=$work/root
mkdir -p "$root"
dpkg-deb -x "$client" "$root"
dpkg-deb -x "$server" "$root"

# --- the programs: stripped
for program in pravolo pravolo-server; do
  readelf -S "$root/usr/bin/$program" | grep -Eq '\.symtab|\.debug_' && fail "$program is not stripped"
done

# --- the icons: a PNG of its own size in each folder, the SVG
# A PNG starts with 8 fixed bytes; its width and height are big-endian at bytes 16 and 20.
png_number() { od -An -tu1 -j"$2" -N4 "$1" | awk '{ print (($1 * 256 + $2) * 256 + $3) * 256 + $4 }'; }
for size in 16 22 24 32 48 64 128 256; do
  icon=$root/usr/share/icons/hicolor/${size}x$size/apps/$app.png
  [ -f "$icon" ] || continue # reported with the file list
  head -c 8 "$icon" | cmp -s - <(printf '\211PNG\r\n\032\n') || fail "$icon is not a PNG"
  drawn="$(png_number "$icon" 16)x$(png_number "$icon" 20)"
  [ "$drawn" = "${size}x$size" ] || fail "the ${size}x$size icon is $drawn"
done
grep -q '<svg' "$root/usr/share/icons/hicolor/scalable/apps/$app.svg" || fail "the scalable icon is not SVG"

# --- the bank, as the source tree has it
while read -r f; do
  cmp -s "$source/server/data/$f" "$root/usr/share/pravolo-server/$f" || fail "bank file $f differs"
done < <(cd "$source/server/data" && find . -type f ! -name server.qrc)

# --- the manual pages: roff made from docs/man, which man reads without a warning
for page in pravolo pravolo-server; do
  man1=$root/usr/share/man/man1/$page.1.gz
  [ -f "$man1" ] || continue # reported with the file list
  title=$(echo "$page" | tr a-z A-Z)
  zcat "$man1" | grep -q "^\.TH $title 1 " || fail "$page.1.gz is not a manual page made from docs/man/$page.1.md"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$man1" 2>&1 >/dev/null) || fail "man cannot read $page.1.gz"
  [ -z "$warnings" ] || fail "man warns of $page.1.gz: $warnings"
done
zcat "$root/usr/share/man/man1/pravolo-server.1.gz" | grep -q 'teacher\\-session\\-hours\|teacher-session-hours' ||
  fail "pravolo-server.1.gz lacks --teacher-session-hours"

# --- the desktop entry and the metainfo
desktop=$root/usr/share/applications/$app.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
entry() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(entry Exec)" = pravolo ] || fail "desktop Exec=$(entry Exec)"
[ "$(entry Icon)" = $app ] || fail "desktop Icon=$(entry Icon)"
[ -n "$(entry 'Name\[zh_CN\]')" ] || fail "desktop entry has no Chinese name"
entry Categories | grep -q '^Education;' || fail "desktop Categories=$(entry Categories)"
metainfo=$root/usr/share/metainfo/$app.metainfo.xml
appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log"; fail "appstreamcli validate"; }
grep -q "<launchable type=\"desktop-id\">$app.desktop</launchable>" "$metainfo" || fail "metainfo launchable"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"

# --- the changelog names this version
zcat "$root/usr/share/doc/pravolo/changelog.gz" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
  fail "the changelog's latest entry is not $version"

# --- the unit
unit=$root/usr/lib/systemd/system/pravolo-server.service
# shellcheck disable=SC2016 # the variable is the unit's, for systemd to expand
grep -qx 'ExecStart=/usr/bin/pravolo-server --port 8765 --db /var/lib/pravolo-server/practice.db $PRAVOLO_SERVER_OPTIONS' "$unit" ||
  fail "unit ExecStart: $(grep ExecStart= "$unit")"
grep -qx 'EnvironmentFile=-/etc/default/pravolo-server' "$unit" || fail "unit EnvironmentFile"
grep -qx 'DynamicUser=yes' "$unit" || fail "unit runs without a user of its own"
grep -qx 'StateDirectory=pravolo-server' "$unit" || fail "unit StateDirectory"
# systemd checks the unit against the packaged program.
sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$unit" >"$work/pravolo-server.service"
systemd-analyze verify --man=no "$work/pravolo-server.service" || fail "systemd-analyze verify"
# The template, for instances on loopback behind HAProxy, checked as one instance of it.
template=$root/usr/lib/systemd/system/pravolo-server@.service
grep -q '^ExecStart=/usr/bin/pravolo-server --listen 127.0.0.1 --port %i --trusted-proxy 127.0.0.1 ' "$template" ||
  fail "template ExecStart: $(grep ExecStart= "$template")"
grep -qx 'EnvironmentFile=-/etc/default/pravolo-server' "$template" || fail "template EnvironmentFile"
sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$template" >"$work/pravolo-server@8801.service"
systemd-analyze verify --man=no "$work/pravolo-server@8801.service" || fail "systemd-analyze verify of the template"

# --- lintian: no errors (warnings and notes are judged by people)
if ! lintian --fail-on error "$client" "$server" >"$work/lintian.log" 2>&1; then
  cat "$work/lintian.log"
  fail "lintian reports errors or did not run"
fi

# --- installed by dpkg into a scratch root: the maintainer scripts enable the unit; purge cleans up
sysroot=$work/sysroot
mkdir -p "$sysroot/var/lib/dpkg/info" "$sysroot/var/lib/dpkg/updates"
touch "$sysroot/var/lib/dpkg/status"
scratch_dpkg() {
  dpkg --root="$sysroot" --force-script-chrootless --force-depends --force-not-root --log=/dev/null "$@" \
    >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg $*"; }
}
scratch_dpkg -i "$client" "$server"
for package in pravolo pravolo-server; do
  [ "$(dpkg-query --root="$sysroot" -W -f='${Status}' "$package")" = "install ok installed" ] ||
    fail "$package is not installed in the scratch root"
done
wants=$sysroot/etc/systemd/system/multi-user.target.wants/pravolo-server.service
[ -L "$wants" ] || fail "postinst did not enable pravolo-server.service"
grep -qx /etc/default/pravolo-server "$sysroot/var/lib/dpkg/info/pravolo-server.conffiles" ||
  fail "/etc/default/pravolo-server is not a conffile"
mkdir -p "$sysroot/var/lib/private/pravolo-server"
ln -s private/pravolo-server "$sysroot/var/lib/pravolo-server"
scratch_dpkg --purge pravolo-server pravolo
if [ -e "$wants" ] || [ -L "$wants" ]; then fail "purge left the unit enabled"; fi
[ ! -e "$sysroot/etc/default/pravolo-server" ] || fail "purge left /etc/default/pravolo-server"
if [ -e "$sysroot/var/lib/private/pravolo-server" ] || [ -L "$sysroot/var/lib/pravolo-server" ]; then
  fail "purge left the database folder"
fi
left=$(cd "$sysroot" && find . -type f ! -path './var/lib/dpkg/*' ! -path './var/lib/systemd/*')
[ -z "$left" ] || fail "purge left files: $left"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "PASS: both packages built, hold the expected files and install, enable and purge cleanly"
