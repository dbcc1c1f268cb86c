# Sourced by scripts/test and scripts/run: installs the Debian packages the build needs.
# shellcheck shell=bash

VELTRA_PACKAGES=(
  cmake ninja-build g++ pkg-config
  nlohmann-json3-dev libfmt-dev libspdlog-dev libboost1.81-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # npm ships inside the machine's Node.js 20 package; Debian's own npm package conflicts with it.
  nodejs brotli libbrotli-dev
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
