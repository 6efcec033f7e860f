#!/usr/bin/perl
# clock.pl LOG COMMAND [ARG...]: runs COMMAND with its standard output and
# error on a pipe and writes LOG: each line the command printed, behind the
# seconds since the start at which it arrived, then "wall SECONDS" and
# "status CODE". The installer traces with OS2_TRACE=- and flushes every
# line, so a line's stamp is the moment it happened, to within the pipe's
# latency (microseconds); lines that arrive in one read share a stamp.
use strict;
use warnings;
use Time::HiRes qw(time);

@ARGV >= 2 or die "usage: clock.pl LOG COMMAND [ARG...]\n";
my $log = shift @ARGV;
open(my $out, '>', $log) or die "clock.pl: $log: $!\n";

my $start = time;
my $pid = open(my $pipe, '-|');
defined $pid or die "clock.pl: fork: $!\n";
if ($pid == 0) {
  open(STDERR, '>&', \*STDOUT) or die "clock.pl: stderr: $!\n";
  exec { $ARGV[0] } @ARGV or die "clock.pl: $ARGV[0]: $!\n";
}
while (my $line = <$pipe>) {
  printf $out "%.6f %s", time - $start, $line;
}
close($pipe);
my $status = $? >> 8;
my $wall = time - $start;
printf $out "wall %.6f\nstatus %d\n", $wall, $status;
close($out);
exit 0;
