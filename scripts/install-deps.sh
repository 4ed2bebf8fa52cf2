#!/bin/sh
# Installs the Debian packages the build, the tests and the application need,
# but only those that are missing, so a second run costs a dpkg query, and
# generates the German locale some tests run under (decimal comma).
set -eu

PACKAGES="
  build-essential cmake make pkg-config
  qt6-base-dev
  libicu-dev zlib1g-dev libsqlite3-dev libpq-dev postgresql-15 nlohmann-json3-dev libabsl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth libx11-dev fonts-dejavu-core fonts-droid-fallback fontconfig imagemagick
  locales
"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

if [ -n "$missing" ]; then
  echo "Installing missing packages:$missing"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  # shellcheck disable=SC2086
  $SUDO apt-get install -y --no-install-recommends $missing
fi

if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "Generating the de_DE.UTF-8 locale"
  $SUDO localedef -i de_DE -c -f UTF-8 de_DE.UTF-8
fi
