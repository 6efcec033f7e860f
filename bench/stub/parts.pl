#!/usr/bin/perl
# bench/stub/parts.pl [MAP [PROGRAM]]
#
# What each part of the installer stub costs, from the link map the build
# writes beside it (build/INSTALL.EXE.map): the bytes each input file brings
# into the sections that are loaded (code, read-only data, unwind tables,
# data), summed by part. The rest of the file, when PROGRAM is given, is what
# the linker makes itself (dynamic symbols and relocations, PLT, the unwind
# index, headers). --files lists the input files instead, largest last.
use strict;
use warnings;

my $by_file = @ARGV && $ARGV[0] eq '--files' ? shift @ARGV : 0;
my $map = $ARGV[0] // 'build/INSTALL.EXE.map';
my $program = $ARGV[1];

sub kind {
  my $out = shift;
  return 'code' if $out =~ /^\.(text|init|fini)$/;
  return 'rodata' if $out =~ /^\.rodata/;
  return 'unwind' if $out =~ /^\.(eh_frame|gcc_except_table)$/;
  return 'data' if $out =~ /^\.(data|data\.rel\.ro|init_array|fini_array|tdata)$/;
  return undef;
}

my @kinds = qw(code rodata unwind data);
my %bytes;    # input file -> kind -> bytes
open my $in, '<', $map or die "parts.pl: cannot read $map: $!\n";
my ($out, $pending) = ('', undef);
while (<$in>) {
  last if /^\/DISCARD\//;
  if (/^(\.\S+)/) { ($out, $pending) = ($1, undef); next }    # an output section
  my $kind = kind($out) or next;
  if (/^ (\.\S+)\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$/) { $bytes{$3}{$kind} += hex $2; next }
  if (/^ (\.\S+)\s*$/) { $pending = $1; next }                # name too long: numbers on the next line
  if (defined $pending && /^\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$/) {
    $bytes{$2}{$kind} += hex $1;
    $pending = undef;
  }
}
close $in;

sub part {
  my $file = shift;
  my $member = $file =~ /\(([^)]+)\)$/ ? $1 : '';
  return 'FLTK' if $file =~ /libfltk/;
  return 'libsodium (the signature check)' if $file =~ /libsodium/;
  return 'ours: signature check and trust' if $file =~ /(signature|trust|sodium_core)\.cc\.o/;
  if ($file =~ /libstdc\+\+/) {
    return 'C++ library: locale and streams'
      if $member =~ /locale|facets|^ios|stream|codecvt|ctype|messages|monetary|numeric|time_members|collate|basic_file|globals_io|compatibility|wstring|cow-|shim|snprintf/;
    return 'C++ library: demangler (terminate message)' if $member =~ /demangle/;
    return 'C++ library: exceptions, new, strings, threads';
  }
  return 'libgcc: unwinder' if $file =~ /libgcc/;
  return 'ncurses (terminal backend)' if $file =~ /libncurses|libtinfo/;
  return 'ours: resources (dialogs, bitmaps, icons)' if $file =~ /libresources/;
  return 'ours: installer (shell, dialogs, archive, sysconfig)' if $file =~ /libinstaller|libarchive|libstate/;
  return 'ours: stubs of the X libraries opened at run time' if $file =~ /window_libraries/;
  return 'ours: accessibility bridge and its library stubs'
    if $file =~ /accessibility_libraries|os2gui\.dir\/os2\/pm\/gui\/a11y/;
  return 'ours: OS/2 layer (kernel, PM, gui backend, desktop)' if $file =~ /libos2|os2main|os2gui|os2tty|INSTALL\.EXE\.dir/;
  return 'C start-up files';
}

if ($by_file) {
  for my $file (sort { total($bytes{$a}) <=> total($bytes{$b}) } keys %bytes) {
    printf "%8d  %s\n", total($bytes{$file}), $file;
  }
  exit 0;
}

sub total { my $h = shift; my $t = 0; $t += $h->{$_} // 0 for @kinds; return $t }

my %parts;
for my $file (keys %bytes) {
  my $p = part($file);
  $parts{$p}{$_} += $bytes{$file}{$_} // 0 for @kinds;
}
my $sum = 0;
printf "| %-56s | %9s | %9s | %9s | %9s | %9s |\n", 'part', 'bytes', @kinds;
printf "|%s|%s:|%s:|%s:|%s:|%s:|\n", '-' x 58, ('-' x 10) x 5;
for my $p (sort { total($parts{$b}) <=> total($parts{$a}) } keys %parts) {
  my $t = total($parts{$p});
  $sum += $t;
  printf "| %-56s | %9d | %9d | %9d | %9d | %9d |\n", $p, $t, map { $parts{$p}{$_} } @kinds;
}
if (defined $program) {
  my $size = -s $program // die "parts.pl: cannot read $program\n";
  printf "| %-56s | %9d | %9s | %9s | %9s | %9s |\n", 'made by the linker (relocations, symbols, PLT, headers)',
    $size - $sum, '', '', '', '';
  printf "| %-56s | %9d | %9s | %9s | %9s | %9s |\n", "the file", $size, '', '', '', '';
}
