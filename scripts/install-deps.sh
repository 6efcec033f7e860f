#!/bin/sh
# Installs the Debian packages the build, the tests and the demo need, when
# any is missing. Needs root or sudo the first time; a no-op afterwards.
set -e
packages="cmake g++ make clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
  libfltk1.3-dev libx11-dev libxext-dev libxft-dev libxrender-dev libxcursor-dev libxfixes-dev libxinerama-dev libfontconfig1-dev xvfb xauth xdotool twm x11-apps x11-utils x11-xserver-utils imagemagick file desktop-file-utils
  libncurses-dev ncurses-term tmux
  gdb zlib1g-dev libxxhash-dev libdeflate-dev liblz4-dev libzstd-dev liblzma-dev xz-utils"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing
