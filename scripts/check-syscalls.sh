#!/bin/sh
# Every call of the platform layer that a fault test must be able to fail
# goes through its table of system calls (os2/dos/syscalls.cc), so that the
# per-call sweep (OS2_FAULT, nothing_lost_test) reaches each one. This lists
# the C library calls of the layer's objects (nm -u) and fails on a file
# system call made anywhere but in the table's own object.
#   scripts/check-syscalls.sh OBJECTS-FOLDER   the os2 library's objects
#   scripts/check-syscalls.sh --self-test      an object that calls flock(2)
#                                              itself must be refused
# Exit 77 (a skip) when nm or the objects are missing.
set -u

# The calls that open, read, write, change or remove files and folders.
calls="open open64 openat openat2 creat read pread pread64 readv write pwrite pwrite64 writev close lseek lseek64
  rename renameat renameat2 fsync fdatasync sync_file_range unlink unlinkat mkdir mkdirat rmdir futimens utimensat
  utimes utime fchmod fchmodat chmod fchown chown lchown ftruncate ftruncate64 truncate statx flock lockf link
  linkat symlink symlinkat mknod mkfifo fallocate posix_fallocate copy_file_range sendfile dlopen fopen fopen64
  freopen mkstemp mkostemp tmpfile"

# Objects that may make such a call themselves, each with its reason:
#   stop.cc.o     the stop path's own pipes (the signal handler's end is
#                 async-signal-safe): never faulted
#   dynlib.cc.o   the message on standard error before an abort
#   trace.cc.o    the trace file: the tests' own evidence, never faulted
allowed="stop.cc.o:read stop.cc.o:write stop.cc.o:close dynlib.cc.o:write trace.cc.o:fopen trace.cc.o:close"

command -v nm >/dev/null 2>&1 || { echo "check-syscalls: SKIPPED: nm is missing" >&2; exit 77; }

# check FOLDER: 0 when every object keeps to the table, else 1.
check() {
  found=0
  objects=$(find "$1" -name '*.o' ! -path '*/pm/*' ! -name syscalls.cc.o | sort)
  [ -n "$objects" ] || { echo "check-syscalls: SKIPPED: no objects under $1" >&2; exit 77; }
  for object in $objects; do
    name=$(basename "$object")
    for symbol in $(nm -u "$object" | awk '{print $2}' | sed 's/@.*//'); do
      for call in $calls; do
        [ "$symbol" = "$call" ] || continue
        case " $allowed " in *" $name:$call "*) continue ;; esac
        echo "check-syscalls: ${object#"$1"/} calls $call(2) itself, outside the table of system calls" >&2
        found=1
      done
    done
  done
  return $found
}

if [ "${1:-}" = --self-test ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/check-syscalls.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/os2/dos"
  printf '#include <sys/file.h>\nint Lock(int fd) { return flock(fd, LOCK_EX); }\n' >"$work/lock.c"
  cc -c "$work/lock.c" -o "$work/os2/dos/lock.cc.o" || exit 77
  if check "$work" 2>"$work/out"; then
    echo "check-syscalls: the self-test's direct flock(2) was not found" >&2
    exit 1
  fi
  grep -q 'lock.cc.o calls flock(2)' "$work/out" || { cat "$work/out" >&2; exit 1; }
  echo "check-syscalls: self-test: a direct flock(2) is refused"
  exit 0
fi

check "${1:?usage: check-syscalls.sh OBJECTS-FOLDER | --self-test}" || exit 1
echo "check-syscalls: every file system call of the layer goes through its table"
