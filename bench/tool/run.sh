#!/bin/sh
# Whole-process figures of the archive tool beside the decompressors a
# release engineer knows, side by side in one run:
#   - unpack of a 25 MB and a 200 MB stream to a real file: instpack unpack,
#     libdeflate-gunzip, gzip -dc, zstd -d, lz4 -d (median wall, user and
#     system time and peak RSS over ROUNDS rounds, the commands alternating);
#   - peak RSS of instpack build at 100 MB and 1 GB of payload (entries of
#     8 MB: 13 and 125 of them), of verify and list of what it built, and of
#     instpack pack per input byte.
#
#   bench/tool/run.sh BUILD [ROUNDS] [OTHER_INSTPACK]
#
# BUILD is a configured and built tree (BUILD/instpack, BUILD/INSTALL.EXE);
# OTHER_INSTPACK, when given, is timed beside it (an older build, say). The
# data is made from the corpora in ../shared/corpus (CORPUS_ARCHIVES
# overrides) in WORK (default /tmp/instpack-bench, about 2.5 GB while it
# runs); nothing goes into the sources.
set -eu
build=$(cd "$1" && pwd)
rounds=${2:-5}
other=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
corpus=${CORPUS_ARCHIVES:-$here/../../../shared/corpus}
work=${WORK:-/tmp/instpack-bench}
instpack=$build/instpack
for tool in libdeflate-gzip libdeflate-gunzip gzip zstd lz4 perl /usr/bin/time; do
  command -v "$tool" >/dev/null 2>&1 || { echo "run.sh: $tool is missing" >&2; exit 2; }
done
mkdir -p "$work/corpus"
cd "$work"

# The data: the 29 corpus files in name order, each pass over them with its
# bytes XORed by another constant, so that no codec with a long window finds
# the repeats (each pass is a fresh text with the corpus's statistics).
if [ ! -f corpus/.unpacked ]; then
  (cd corpus && tar xzf "$corpus/calgary.tar.gz" && tar xzf "$corpus/cantrbry.tar.gz" && touch .unpacked)
fi
make_data() {  # NAME BYTES
  [ -f "$1" ] && [ "$(stat -c %s "$1")" = "$2" ] && return 0
  perl -e '
    my ($bytes) = @ARGV; my $blob = "";
    for my $f (sort glob("corpus/*")) { open(my $h, "<:raw", $f) or die; local $/; $blob .= <$h>; }
    binmode STDOUT; my $pass = 0;
    while ($bytes > 0) {
      my $k = chr(($pass * 37 + 11) & 255); my $n = $bytes < length($blob) ? $bytes : length($blob);
      print substr($blob, 0, $n) ^ ($k x $n); $bytes -= $n; $pass++;
    }' "$2" > "$1"
}
for size in 25 200; do
  make_data d$size "${size}000000"
  [ -f d$size.tp ] || "$instpack" pack --quiet d$size d$size.tp
  [ -f d$size.gz ] || libdeflate-gzip -9 -c d$size > d$size.gz
  [ -f d$size.zst ] || zstd -q -19 -T0 -c d$size > d$size.zst
  [ -f d$size.lz4 ] || lz4 -q -12 -c d$size > d$size.lz4
done

# One timed run: wall, user, system seconds and peak RSS in KiB.
timed() {
  /usr/bin/time -f "%e %U %S %M" -o time.out "$@" >/dev/null 2>&1 || { echo "run.sh: failed: $*" >&2; exit 1; }
  cat time.out
}
median() {  # lines of "wall user sys rss" -> their medians
  perl -e 'my @c; while (<STDIN>) { my @f = split; push @{$c[$_]}, $f[$_] for 0..3 }
    my @m = map { my @s = sort { $a <=> $b } @$_; $s[$#s / 2] } @c;
    printf "%.3f %.3f %.3f %.1f\n", $m[0], $m[1], $m[2], $m[3] / 1024'
}

echo "unpack to a file, median of $rounds rounds (wall s, user s, sys s, peak MiB; ratio to instpack's wall)"
for size in 25 200; do
  names="instpack libdeflate-gunzip gzip-dc zstd-d lz4-d"
  [ -n "$other" ] && names="$names other-instpack"
  rm -f r.*
  for round in $(seq "$rounds"); do
    for name in $names; do
      rm -f out
      case $name in
        instpack) timed "$instpack" unpack --quiet d$size.tp out ;;
        other-instpack) timed "$other" unpack d$size.tp out ;;
        libdeflate-gunzip) timed sh -c "exec libdeflate-gunzip -c d$size.gz > out" ;;
        gzip-dc) timed sh -c "exec gzip -dc d$size.gz > out" ;;
        zstd-d) timed sh -c "exec zstd -q -d -c d$size.zst > out" ;;
        lz4-d) timed sh -c "exec lz4 -q -d -c d$size.lz4 > out" ;;
      esac >> r.$name
      cmp -s out d$size || { echo "run.sh: $name did not give d$size back" >&2; exit 1; }
    done
  done
  base=$(median < r.instpack | cut -d' ' -f1)
  for name in $names; do
    set -- $(median < r.$name)
    printf "%3s MB  %-18s %7s %7s %7s %8s  %5.2fx\n" "$size" "$name" "$1" "$2" "$3" "$4" \
      "$(perl -e "print $1 / $base")"
  done
done
rm -f out

# Payloads of 8 MB entries cut from the 200 MB data: 25 files, each used as
# many times as the payload needs under its own entry name.
i=0
while [ $i -lt 25 ]; do
  [ -f piece$i ] || dd if=d200 of=piece$i bs=8000000 skip=$i count=1 status=none
  i=$((i + 1))
done
manifest() {  # BYTES -> MANIFEST.BYTES
  perl -e 'my ($bytes) = @ARGV; my $n = 0;
    while ($bytes > 0) { my $p = $n % 25; printf "%d 0 F%04d.DAT piece%d\n", $n % 10, $n, $p; $bytes -= 8000000; $n++ }' \
    "$1" > "manifest.$1"
}
echo
echo "build, then verify and list of what it built: peak RSS (MiB) and wall seconds"
for bytes in 100000000 1000000000; do
  manifest $bytes
  entries=$(wc -l < manifest.$bytes)
  set -- $(timed "$instpack" build --quiet --stub "$build/INSTALL.EXE" --manifest manifest.$bytes -o built.exe | median)
  printf "%5s MB  %4s entries  instpack        %8s MiB  %7s s\n" $((bytes / 1000000)) "$entries" "$4" "$1"
  for command in verify list; do
    set -- $(timed "$instpack" $command --quiet built.exe | median)
    printf "%5s MB  %4s entries  instpack %-6s %8s MiB  %7s s\n" $((bytes / 1000000)) "$entries" $command "$4" "$1"
  done
  if [ -n "$other" ]; then
    set -- $(timed "$other" build --stub "$build/INSTALL.EXE" --manifest manifest.$bytes -o built.exe | median)
    printf "%5s MB  %4s entries  other-instpack  %8s MiB  %7s s\n" $((bytes / 1000000)) "$entries" "$4" "$1"
  fi
  rm -f built.exe
done

echo
echo "pack: peak RSS per input byte"
for size in 25 200; do
  set -- $(timed "$instpack" pack --quiet d$size packed.out | median)
  printf "%3s MB  instpack        %8s MiB  %5.2f bytes a byte\n" "$size" "$4" "$(perl -e "print $4 * 1048576 / ${size}e6")"
  if [ -n "$other" ]; then
    set -- $(timed "$other" pack d$size packed.out | median)
    printf "%3s MB  other-instpack  %8s MiB  %5.2f bytes a byte\n" "$size" "$4" "$(perl -e "print $4 * 1048576 / ${size}e6")"
  fi
done
rm -f packed.out time.out r.*
