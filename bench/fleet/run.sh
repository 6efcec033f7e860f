#!/bin/bash
# What the fleet settings cost, side by side in one run: an unattended
# install without and with OS2_RESULT, a dry run on a new and on an installed
# target, and a second install without and with OS2_UNCHANGED=skip.
#
#   bench/fleet/run.sh BUILD_DIR [ROUNDS] [INSTALLER]
#
# INSTALLER defaults to BUILD_DIR/bench-install/INSTALL.EXE (the 100 MB
# installer bench/install/run.sh packs) when it is there, else the demo
# installer. Each round runs every case once, in an order that turns round
# from round to round, each on a fresh machine under BUILD_DIR/bench-fleet
# (removed at the end); the medians are printed in milliseconds.
set -eu
build=$(cd "${1:?usage: run.sh BUILD_DIR [ROUNDS] [INSTALLER]}" && pwd)
rounds=${2:-7}
installer=${3:-}
if [ -z "$installer" ]; then
  installer="$build/bench-install/INSTALL.EXE"
  [ -f "$installer" ] || installer="$build/demo/INSTALL.EXE"
fi
[ -f "$installer" ] || { echo "run.sh: no installer $installer" >&2; exit 2; }
work="$build/bench-fleet"
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

machine() {  # a fresh machine in $work/$1, with the demo's CONFIG.SYS
  rm -rf "$work/$1"
  mkdir -p "$work/$1/drives" "$work/$1/drive_c" "$work/$1/desktop"
  ln -s ../drive_c "$work/$1/drives/c:"
  ln -s / "$work/$1/drives/z:"
  printf 'REM bench\r\nLIBPATH=C:\\OS2\\DLL;C:\\MMOS2\\DLL;\r\n' >"$work/$1/drive_c/CONFIG.SYS"
}

now() { date +%s%N; }

# run CASE: prepares its machine untimed, then times the one run it measures.
run() {
  local case=$1 prefix="$work/m" env=(env OS2_UI=none OS2_PREFIX="$work/m") args=('C:\TVL2')
  machine m
  case $case in
    install) ;;
    install+result) env+=(OS2_RESULT="$work/result.json") ;;
    dryrun-new) args=(--dry-run 'C:\TVL2') ;;
    dryrun-installed) OS2_UI=none OS2_PREFIX="$prefix" "$installer" 'C:\TVL2' >/dev/null 2>&1
                      args=(--dry-run 'C:\TVL2') ;;
    again) OS2_UI=none OS2_PREFIX="$prefix" "$installer" 'C:\TVL2' >/dev/null 2>&1 ;;
    again+skip) OS2_UI=none OS2_PREFIX="$prefix" "$installer" 'C:\TVL2' >/dev/null 2>&1
                env+=(OS2_UNCHANGED=skip OS2_RESULT="$work/result.json") ;;
  esac
  sync
  local begin end code=0
  begin=$(now)
  "${env[@]}" "$installer" "${args[@]}" >/dev/null 2>&1 || code=$?
  end=$(now)
  [ "$code" -eq 0 ] || { echo "run.sh: $case ended with $code" >&2; exit 1; }
  if [ "$case" = again+skip ]; then
    grep -q '"outcome": "unchanged"' "$work/result.json" || { echo "run.sh: the skip did not skip" >&2; exit 1; }
  fi
  echo "$case $(( (end - begin) / 1000000 ))" >>"$work/results"
}

cases=(install install+result dryrun-new dryrun-installed again again+skip)
echo "installer $installer ($(wc -c <"$installer") bytes), $rounds rounds"
for case in "${cases[@]}"; do run "$case"; done   # warm-up, not counted
: >"$work/results"
for ((r = 0; r < rounds; r++)); do
  if ((r % 2)); then order=$(printf '%s\n' "${cases[@]}" | tac); else order=$(printf '%s\n' "${cases[@]}"); fi
  for case in $order; do run "$case"; done
done
for case in "${cases[@]}"; do
  printf '%-18s %6s ms (median of %d)\n' "$case" \
    "$(awk -v c="$case" '$1 == c { print $2 }' "$work/results" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')" \
    "$rounds"
done
