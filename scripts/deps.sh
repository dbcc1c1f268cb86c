# Sourced by scripts/test and scripts/run: installs the Debian packages the build needs.
# shellcheck shell=bash

VELTRA_PACKAGES=(
  cmake ninja-build g++ pkg-config
  nlohmann-json3-dev libfmt-dev libspdlog-dev libboost1.81-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # npm ships inside the machine's Node.js 20 package; Debian's own npm package conflicts with it.
  nodejs brotli libbrotli-dev
  # The updater client, and the desktop window host with what its tests run under.
  libsodium-dev libcurl4-openssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libxrandr-dev
  xvfb xauth dbus-daemon dbus-x11 imagemagick
  # The browser test drives Debian's Chromium; no browser is ever downloaded.
  chromium
  # The DNS benchmark's peer test: dnsmasq on loopback, cross-checked with dig.
  dnsmasq-base dnsutils
)

veltra_install_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  ((${#missing[@]})) || return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The Windows build (scripts/test-windows): the mingw-w64 cross compiler, GoogleTest's source
# to build with it, and Wine under a virtual display to run what it builds.
VELTRA_WINDOWS_PACKAGES=(
  cmake ninja-build nodejs brotli
  nlohmann-json3-dev libfmt-dev libspdlog-dev libboost1.81-dev
  g++-mingw-w64-x86-64-posix googletest
  wine wine64 xvfb xauth
)

# Debian's brotli source, whose decoder the Windows build compiles (Debian has no mingw build
# of the library). Fetched with apt-get from the distribution's own source index, into
# FOLDER; prints the unpacked source folder.
veltra_brotli_source() {
  local folder=$1
  local src
  src=$(find "$folder" -maxdepth 5 -path '*/c/include/brotli/decode.h' 2>/dev/null | head -n 1)
  if [ -z "$src" ]; then
    local apt="$folder/apt"
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
    # The mirror this machine's apt already uses.
    local mirror
    mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null)
    [ -n "$mirror" ] || mirror=$(awk '/^deb / {print $2; exit}' /etc/apt/sources.list 2>/dev/null)
    [ -n "$mirror" ] || { echo "no Debian mirror configured for apt" >&2; return 1; }
    printf 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s bookworm main\n' \
      "$mirror" >"$apt/sources.list"
    local options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
                   -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o APT::Sandbox::User=root)
    apt-get "${options[@]}" -qq update >&2
    (cd "$folder" && apt-get "${options[@]}" -qq source --download-only brotli >&2)
    local tarball
    for tarball in "$folder"/brotli_*.orig.tar.gz; do
      tar -xzf "$tarball" -C "$folder"
    done
    src=$(find "$folder" -maxdepth 5 -path '*/c/include/brotli/decode.h' | head -n 1)
    [ -n "$src" ] || { echo "the brotli source package has no decoder" >&2; return 1; }
  fi
  # .../c/include/brotli/decode.h -> the source folder.
  dirname "$(dirname "$(dirname "$(dirname "$src")")")"
}
