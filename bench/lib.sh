# bench/lib.sh: the set-up the benchmark scripts share. A script sources it
# after setting $root (the checkout) and $build (its build folder) and
# changing into its work folder; every function exits 2 with the reason on
# standard error when it cannot do its part.

# bench_need TOOL...: each is a command here.
bench_need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing" >&2; exit 2; }
  done
}

# bench_configured DIR: DIR is a configured build folder.
bench_configured() {
  [ -f "$1/CMakeCache.txt" ] || { echo "run.sh: $1 is no configured build directory" >&2; exit 2; }
}

# bench_build DIR TARGET...: builds the targets in DIR (JOBS at a time,
# default 6), the log in ./build.log, shown when the build fails.
bench_build() {
  local dir=$1
  shift
  echo "building $* in $dir"
  cmake --build "$dir" -j"${JOBS:-6}" --target "$@" >build.log 2>&1 || { cat build.log >&2; exit 2; }
}

# bench_built DIR COMMIT: COMMIT's INSTALL.EXE and instpack in DIR/build, from
# `git archive` of the checkout; kept while DIR/.commit names it.
bench_built() {
  local dir=$1 commit=$2
  if [ ! -x "$dir/build/instpack" ] || [ "$(cat "$dir/.commit" 2>/dev/null)" != "$commit" ]; then
    echo "building $commit in $PWD/$dir"
    rm -rf "$dir"
    mkdir "$dir"
    git -C "$root" archive "$commit" | tar -x -C "$dir"
    cmake -S "$dir" -B "$dir/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$dir.log" 2>&1 || { cat "$dir.log" >&2; exit 2; }
    cmake --build "$dir/build" -j"${JOBS:-6}" --target INSTALL.EXE instpack >>"$dir.log" 2>&1 ||
      { cat "$dir.log" >&2; exit 2; }
    echo "$commit" >"$dir/.commit"
  fi
}

# bench_corpus FOLDER: the corpora (*.tar.gz) of FOLDER unpacked into ./corpus
# once; sets $list, its files in a fixed order.
bench_corpus() {
  if [ ! -f corpus/.unpacked ]; then
    rm -rf corpus
    mkdir corpus
    local archive
    for archive in "$1"/*.tar.gz; do tar -xzf "$archive" -C corpus; done
    touch corpus/.unpacked
  fi
  list=$(cd corpus && find . -type f ! -name .unpacked | LC_ALL=C sort)
}

# bench_entries: the demo product's entries ("COMPONENT PREREQUISITE NAME"
# lines of payload/MANIFEST) on standard output.
bench_entries() {
  grep -v '^[[:space:]]*#' "$root/payload/MANIFEST" | awk 'NF >= 3 { print $1, $2, $3 }'
}

# bench_payload NAME BYTES PIECES: the corpus repeated into BYTES, cut into
# PIECES files in NAME/files, with NAME/MANIFEST (the fourteen-piece payload
# takes the demo product's names and components, any other count component 0
# entries P0000.DAT ...). Kept while NAME/.made is there.
bench_payload() {
  local name=$1 bytes=$2 pieces=$3
  [ -f "$name/.made" ] && return
  rm -rf "$name"
  mkdir -p "$name/files"
  (cd corpus && while :; do cat $list || exit 0; done) 2>/dev/null | head -c "$bytes" >"$name/stream"
  (cd "$name/files" && split -n "$pieces" -d -a 4 ../stream P)
  rm "$name/stream"
  : >"$name/MANIFEST"
  if [ "$pieces" -eq 14 ]; then
    bench_entries >"$name/entries"
    local i=0 component prerequisite entry f n
    while read -r component prerequisite entry; do
      mv "$name/files/P$(printf %04d $i)" "$name/files/$entry"
      echo "$component $prerequisite $entry files/$entry" >>"$name/MANIFEST"
      i=$((i + 1))
    done <"$name/entries"
  else
    for f in "$name"/files/P*; do
      n=$(basename "$f")
      mv "$f" "$name/files/$n.DAT"
      echo "0 0 $n.DAT files/$n.DAT" >>"$name/MANIFEST"
    done
  fi
  touch "$name/.made"
}

# bench_sized_installer DIR BYTES: DIR/INSTALL.EXE, packed by $build's
# instpack onto its stub, of the corpus repeated into BYTES: the demo
# product's fourteen entries where pieces of 25 MB fit in fourteen, else
# pieces of 25 MB of component 0 (PART001.DAT ...); DIR/entries lists them.
# Kept while DIR/INSTALL.EXE is there.
bench_sized_installer() {
  local dir=$1 bytes=$2
  mkdir -p "$dir"
  [ -f "$dir/INSTALL.EXE" ] && return
  echo "making a payload of $bytes bytes and packing it"
  rm -rf "$dir/files" "$dir/pieces" && mkdir -p "$dir/files" "$dir/pieces"
  (while :; do (cd corpus && cat $list) || exit 0; done) 2>/dev/null | head -c "$bytes" >"$dir/stream"
  local pieces=$(( (bytes + 24999999) / 25000000 )) i component prerequisite name
  if [ $pieces -le 14 ]; then
    bench_entries >"$dir/entries"
    pieces=14
  else
    i=1
    while [ $i -le $pieces ]; do printf '0 0 PART%03d.DAT\n' $i; i=$((i + 1)); done >"$dir/entries"
  fi
  (cd "$dir/pieces" && split -n $pieces -d -a 3 ../stream piece)
  rm -f "$dir/stream"
  i=0
  while read -r component prerequisite name; do
    mv "$dir/pieces/piece$(printf %03d $i)" "$dir/files/$name"
    i=$((i + 1))
  done <"$dir/entries"
  rmdir "$dir/pieces"
  awk '{ print $1, $2, $3, "files/" $3 }' "$dir/entries" >"$dir/MANIFEST"
  "$build/instpack" build --stub "$build/INSTALL.EXE" --manifest "$dir/MANIFEST" -o "$dir/INSTALL.EXE.tmp"
  mv "$dir/INSTALL.EXE.tmp" "$dir/INSTALL.EXE"
}

# bench_machine DIR: a new machine in DIR, drive C: with the demo's
# CONFIG.SYS, Z: on /.
bench_machine() {
  rm -rf "$1" && mkdir -p "$1/drives" "$1/drive_c" "$1/desktop"
  ln -s ../drive_c "$1/drives/c:"
  ln -s / "$1/drives/z:"
  cp "$root/payload/CONFIG.SYS" "$1/drive_c/CONFIG.SYS"
}

# bench_median [DIGITS]: the median of the numbers on standard input, with
# DIGITS after the point when given.
bench_median() {
  LC_ALL=C sort -n | awk -v digits="${1:-}" '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    if (digits == "") print m; else printf "%." digits "f", m }'
}

# bench_two_installers DIR ONE TWO: DIR/ONE.EXE and DIR/TWO.EXE side by side
# on fresh machines under $work/prefix, timed by $clock: a first round that
# checks every file of $names, then $rounds unattended rounds (medians in
# $s0 and $s1) and twenty runs through the main dialog, a second there and
# a 10 ms step of the sweep more each time, then Install (means of the wait
# from the dialog hiding itself to the first file name in $i0 and $i1). The
# two alternate which goes first; the runs are in DIR/silent and
# DIR/interactive.
bench_two_installers() {
  local dir=$1 one=$2 two=$3 round step which name
  : >"$dir/silent" ; : >"$dir/interactive"
  round=0
  while [ $round -le "$rounds" ]; do
    for which in $( [ $((round % 2)) -eq 1 ] && echo "$one $two" || echo "$two $one"); do
      # Unattended.
      bench_machine "$work/prefix"
      env -u DISPLAY -u OS2_UI_SCRIPT -u OS2_FAULT -u OS2_FAIL OS2_PREFIX="$work/prefix" OS2_UI=none OS2_TRACE=- \
        perl "$clock" "$dir/clock.log" "$work/$dir/$which.EXE" 'C:\TVL2'
      grep -q '^status 0$' "$dir/clock.log" || { echo "run.sh: $which ended badly (see $dir/clock.log)" >&2; exit 2; }
      if [ $round -eq 0 ]; then
        for name in $names; do
          cmp -s "$dir/files/$name" "$work/prefix/drive_c/TVL2/$name" || { echo "run.sh: $which wrote $name wrong" >&2; exit 2; }
        done
      else
        echo "$which $(awk '$1 == "wall" { print $2 }' "$dir/clock.log")" >>"$dir/silent"
      fi
    done
    round=$((round + 1))
  done
  # Through the main dialog: a second there (and a step of the sweep), then Install.
  step=0
  while [ $step -lt 20 ]; do
    for which in $( [ $((step % 2)) -eq 1 ] && echo "$one $two" || echo "$two $one"); do
      bench_machine "$work/prefix"
      printf 'sleep %d\nclick 604\n' $((1000 + 10 * step)) >"$work/script"
      env -u DISPLAY -u OS2_FAULT -u OS2_FAIL OS2_PREFIX="$work/prefix" OS2_UI=none OS2_TRACE=- \
        OS2_UI_SCRIPT="$work/script" perl "$clock" "$dir/clock.log" "$work/$dir/$which.EXE"
      grep -q '^status 0$' "$dir/clock.log" || { echo "run.sh: $which ended badly (see $dir/clock.log)" >&2; exit 2; }
      echo "$which $(awk '$2 == "dialog" && $4 == "hide" && hide == "" { hide = $1 }
        $2 == "text" && $3 == "502" && first == "" { first = $1 } END { printf "%.4f", first - hide }' "$dir/clock.log")" \
        >>"$dir/interactive"
    done
    step=$((step + 1))
  done
  rm -rf "$work/prefix"
  s0=$(awk -v one="$one" '$1 == one { print $2 }' "$dir/silent" | bench_median)
  s1=$(awk -v two="$two" '$1 == two { print $2 }' "$dir/silent" | bench_median)
  i0=$(awk -v one="$one" '$1 == one { s += $2; n++ } END { print s / n }' "$dir/interactive")
  i1=$(awk -v two="$two" '$1 == two { s += $2; n++ } END { print s / n }' "$dir/interactive")
}

# bench_pack WHICH BUILD PAYLOAD...: each payload folder (bench_payload) packed
# by BUILD's instpack onto BUILD's stub as ./WHICH-PAYLOAD.EXE.
bench_pack() {
  local which=$1 b=$2 p
  shift 2
  for p in "$@"; do
    (cd "$p" && "$b/instpack" build --stub "$b/INSTALL.EXE" --manifest MANIFEST -o "../$which-$p.EXE" >/dev/null)
  done
}

# bench_prefix PREFIX KIND INSTALLER: a fresh machine in PREFIX (drive C: with
# a one-line CONFIG.SYS, Z: on /); for any KIND but "fresh" INSTALLER has
# installed into C:\TVL2 there already, and that is synced.
bench_prefix() {
  rm -rf "$1"
  mkdir -p "$1/drive_c" "$1/drives"
  ln -s ../drive_c "$1/drives/c:"
  ln -s / "$1/drives/z:"
  printf 'LIBPATH=C:\\OS2\\DLL;\r\n' >"$1/drive_c/CONFIG.SYS"
  if [ "$2" != fresh ]; then
    OS2_PREFIX="$1" OS2_UI=none "$3" 'C:\TVL2' >/dev/null 2>&1
    sync
  fi
}
