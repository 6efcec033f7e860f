#!/bin/sh
# Fails when the installer's folders stop forming layers: the state layer
# (state/) includes nothing of the installer above it; dialogs/ and
# sysconfig/ include nothing but their own folder, state/ and os2/; the
# archive library (archive/) likewise, and the unpack worker (unpack/) may
# add the library. Only the run's flow in shell/ may include across them. Each backend
# of the window layer (os2/pm/gui, tty, text, none) takes only the core
# (os2/pm/ itself, and os2/ below it): no backend includes another's folder.
# In the platform layer the C run-time (os2/crt) stands on the kernel calls
# (os2/dos), never the other way round.
# Test code is left out: a test may set up whatever its case needs.
set -eu
cd "$(dirname "$0")/.."
status=0
check() {
  folder=$1
  allowed=$2
  for file in "$folder"/*.cc "$folder"/*.h "$folder"/*.H; do
    [ -e "$file" ] || continue
    case "$file" in *_test.cc | *_testing.h) continue ;; esac
    # Every quoted include that names a folder of the installer's own.
    grep -o '^#include "[a-z0-9]*/' "$file" | sed 's/^#include "//; s#/$##' | sort -u |
      while read -r included; do
        case " $allowed " in *" $included "*) ;; *) echo "$file includes $included/ (allowed: $allowed)" ;; esac
      done
  done
}
backend() {
  folder=$1
  own=${folder#os2/pm/}
  for file in "$folder"/*.cc "$folder"/*.h "$folder"/*.H; do
    [ -e "$file" ] || continue
    case "$file" in *_test.cc | *_testing.h) continue ;; esac
    grep -o '^#include "os2/pm/[a-z0-9]*/' "$file" | sed 's|^#include "os2/pm/||; s|/$||' | sort -u |
      while read -r included; do
        [ "$included" = "$own" ] || echo "$file includes os2/pm/$included/ (a backend takes only the core)"
      done
  done
}
# The os2/ families a family may include besides its own.
family() {
  folder=$1
  allowed=$2
  for file in "$folder"/*.cc "$folder"/*.h "$folder"/*.H; do
    [ -e "$file" ] || continue
    case "$file" in *_test.cc | *_testing.h) continue ;; esac
    grep -o '^#include "os2/[a-z0-9]*/' "$file" | sed 's|^#include "os2/||; s|/$||' | sort -u |
      while read -r included; do
        case " $allowed " in *" $included "*) ;; *) echo "$file includes os2/$included/ (allowed: $allowed)" ;; esac
      done
  done
}
out=$(
  check state "state os2"
  check archive "archive state os2"
  check unpack "unpack archive state os2"
  check dialogs "dialogs state os2"
  check sysconfig "sysconfig state os2"
  for folder in os2/pm/*/; do backend "${folder%/}"; done
  family os2/dos "dos"
  family os2/crt "crt dos"
)
if [ -n "$out" ]; then
  echo "$out" >&2
  status=1
fi
exit $status
