#!/bin/sh
# tests/headless/without-x.sh PRIVATE-MOUNTS FOLDER PROGRAM [ARG...]
#
# Runs PROGRAM as on a server without X: in a private mount namespace of its
# own (made by PRIVATE-MOUNTS, the tests' private-mounts program, which also
# works inside a chroot), every folder the dynamic loader searches shows its
# files except the X11 client libraries (libX11, libXft, libXrender ... and
# libxcb under them) and fontconfig (or, with HIDE_LIBRARIES, the file name
# patterns it gives, and HIDE_CHECK the files that must then be gone).
# Nothing outside the namespace changes, and the namespace goes with its
# last process. FOLDER is an empty folder of the caller's, the mount point
# the view is built on (it stays empty outside).
#
# Exit code 77, with the reason on standard error, when the view cannot be
# made (not root, no mount namespaces): the caller skips.
set -eu
[ $# -ge 3 ] || { echo "usage: $0 PRIVATE-MOUNTS FOLDER PROGRAM [ARG...]" >&2; exit 2; }
if [ "$(id -u)" != 0 ]; then
  echo "without-x: hiding libraries needs root" >&2
  exit 77
fi
if [ -z "${WITHOUT_X_INSIDE:-}" ]; then
  # private-mounts says why and exits 77 when it cannot make the namespace.
  WITHOUT_X_INSIDE=1 exec "$1" sh "$0" "$@"
fi
unset WITHOUT_X_INSIDE
folder=$2
shift 2
hidden=${HIDE_LIBRARIES:-'libX11.so* libX11-xcb.so* libXft.so* libXrender.so* libXext.so* libXfixes.so* libXcursor.so*
        libXinerama.so* libXau.so* libXdmcp.so* libxcb*.so* libfontconfig.so*'}
check=${HIDE_CHECK:-'libX11.so.6 libXft.so.2 libfontconfig.so.1'}
mount -t tmpfs without-x "$folder"
n=0
# The loader's folders, each once (/lib is often a link to /usr/lib).
for dir in /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu /lib64 /usr/lib64 /lib /usr/lib \
           /usr/local/lib /usr/lib/x86_64-linux-gnu/x86_64 /usr/lib/x86_64-linux-gnu/tls; do
  [ -d "$dir" ] && [ ! -L "$dir" ] || continue
  real=$(cd "$dir" && pwd -P)
  # Only folders that hold one of them get a view (a view of /usr/lib would
  # show the original of the folder below it).
  holds=
  for pattern in $hidden; do
    for entry in "$real"/$pattern; do
      [ -e "$entry" ] || [ -L "$entry" ] && holds=1
    done
  done
  [ -n "$holds" ] || continue
  [ ! -e "$folder/done$(echo "$real" | tr / _)" ] || continue
  : >"$folder/done$(echo "$real" | tr / _)"
  n=$((n + 1))
  mkdir "$folder/real$n" "$folder/view$n"
  mount --bind "$real" "$folder/real$n"
  for entry in "$folder/real$n"/* "$folder/real$n"/.[!.]*; do  # the patterns are left unexpanded
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    name=${entry##*/}
    skip=
    for pattern in $hidden; do
      case "$name" in $pattern) skip=1 ;; esac
    done
    [ -n "$skip" ] || ln -s "$entry" "$folder/view$n/$name"
  done
  mount --bind "$folder/view$n" "$real"
done
# Whatever the loader's cache says, the files are gone.
for dir in /lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu; do
  for name in $check; do
    if [ -e "$dir/$name" ]; then
      echo "without-x: $dir/$name is still there" >&2
      exit 77
    fi
  done
done
exec "$@"
