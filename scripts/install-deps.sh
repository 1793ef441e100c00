#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Pravolo need.
# Idempotent: packages already present are left alone. Works as root or through sudo.
# scripts/install-deps.sh --windows adds what the Windows build needs (scripts/windows.sh).
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  # Qt 6: widgets, network, multimedia and SQLite
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev
  libqt6sql6-sqlite qt6-qpa-plugins libqt6svg6
  # the reference service's HTTP layer: Boost.Beast and Asio (header-only)
  libboost-dev
  # HTTPS in the reference service: Asio's SSL streams over OpenSSL (and the openssl command
  # that makes the test certificates)
  libssl-dev openssl
  # several instances on one shared database: Qt's PostgreSQL driver, PostgreSQL itself (the tests
  # and scripts/cluster.sh start their own in a scratch folder) and HAProxy in front; libpq's
  # headers for the connection's socket
  libqt6sql6-psql libpq-dev postgresql-15 haproxy
  # the reference service's checks of names: Unicode properties and look-alikes (ICU)
  libicu-dev
  # the reference service's refusal of common passwords: libpwquality and cracklib's word lists
  libpwquality-dev cracklib-runtime
  # audio clips (MP3) through Qt Multimedia's GStreamer backend; their length from libmpg123,
  # which also checks the clips of a bank that pravolo-server imports
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly libmpg123-dev
  # the clips played on a sound server of the test's own, with a sink that plays into nothing
  pulseaudio
  # a teacher's bank as a zip (upload and export on the teachers' pages)
  libzip-dev
  # the reference service's password keys: Argon2id (memory-hard), in its standard encoded form
  libargon2-dev
  # the service's pages from logic-less templates that escape what they fill in, in one pass
  # (header only; the service is not built for Windows)
  libkainjow-mustache-dev
  # the teachers' guide (Markdown) made into the page /teacher/guide when the service is built
  cmark
  # the teachers' pages tested in a real browser: headless Chromium through its WebDriver
  chromium chromium-driver python3-selenium
  # the Chinese texts
  fonts-noto-cjk fonts-liberation2
  # the manual pages, written in Markdown (docs/man), made into roff at build time; man reads
  # them back in the packages' test
  go-md2man man-db
  # the Debian packages and the checks of what they install
  dpkg-dev lintian appstream desktop-file-utils systemd
  # a virtual screen for running the client on a machine without a display
  xvfb xauth
  # the accessibility check: the AT-SPI bus and its Python binding, in a D-Bus session
  at-spi2-core python3-pyatspi dbus
  # standard dialog buttons in Chinese
  qt6-translations-l10n
  # fuzzing the reply parser (scripts/fuzz.sh): clang, libFuzzer's runtime, llvm-symbolizer
  clang libclang-rt-14-dev llvm-14
)

# --windows: also what scripts/windows.sh needs to make and test the Windows client
# (a Linux build does not install these)
windows_packages=(
  # the cross compilers, Windows' headers and libraries, and binutils for reading a DLL's imports
  mingw-w64
  # Debian's sources of the libraries built for Windows (dpkg-source, listed above), SQLite's
  # amalgamation (generated with tclsh), and the host tools that Qt Multimedia's shaders need
  tcl qt6-shadertools-dev qt6-base-dev-tools xz-utils
  # the installer and the portable zip
  nsis zip
  # the Windows tests and the smoke run of the installer: Wine, keys and clicks on its virtual
  # screen, a screenshot of it
  wine64 imagemagick xdotool
)
if [ "${1:-}" = --windows ]; then packages+=("${windows_packages[@]}"); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
