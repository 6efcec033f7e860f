#!/bin/sh
# Installs the Debian packages the build, the tests and the demo need, when
# any is missing. Needs root or sudo the first time; a no-op afterwards.
#   scripts/install-deps.sh --check   only says which are missing (exit 1 then)
set -e
packages="cmake g++ make clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
  libfltk1.3-dev libx11-dev libxext-dev libxft-dev libxrender-dev libxcursor-dev libxfixes-dev libxinerama-dev libfontconfig1-dev xvfb xauth xdotool twm x11-apps x11-utils x11-xserver-utils imagemagick file desktop-file-utils
  libncurses-dev ncurses-term tmux
  gdb strace zlib1g-dev libxxhash-dev libdeflate-dev liblz4-dev libzstd-dev liblzma-dev xz-utils
  libsodium-dev minisign
  python3-jsonschema ansible-core ansible-lint
  pkg-config libglib2.0-dev libatk1.0-dev libatk-bridge2.0-dev at-spi2-core dbus-daemon dbus-bin python3-pyatspi"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "${1:-}" = --check ]; then
  echo "install-deps: these Debian packages are missing:$missing" >&2
  echo "install-deps: 'make deps' installs them ('make test' and 'make demo' do so themselves)" >&2
  exit 1
fi
echo "installing:$missing"
if [ "$(id -u)" -eq 0 ]; then
  sudo=""
else
  sudo="sudo"
  # sudo asks for a password on the terminal; without one (a pipe, CI, an IDE)
  # it can only fail, so say what to do instead of leaving sudo's message alone.
  if ! sudo -n true 2>/dev/null && ! [ -t 0 ]; then
    echo "install-deps: sudo needs a password and there is no terminal to ask on;" >&2
    echo "install-deps: run 'make deps' once in a terminal (or as root), then this again" >&2
    exit 1
  fi
fi
# sudo drops the environment: the variable goes through env.
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
