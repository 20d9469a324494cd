#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running the console need; with the
# argument "package", also the tools that check the Debian package (scripts/ci-package-test.sh).
# Idempotent: packages already present are not fetched again.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ca-certificates curl
  qt6-base-dev libgl-dev libqt6svg6
  libcurl4-openssl-dev libssl-dev openssl
  libgtest-dev libgmock-dev
  libmicrohttpd-dev libspdlog-dev
  python3-aiosmtpd python3 locales
  clang libclang-rt-dev clang-format
  scdoc librsvg2-bin man-db desktop-file-utils shared-mime-info
  xvfb xauth
)
if [ "${1:-}" = package ]; then
  packages+=(lintian xdg-utils libfile-mimeinfo-perl bash-completion)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run as root or install them" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
