// The calls into the probe library, in an object of their own: the stub
// generator scans it for what to forward.
#include "tests/dynlib/probe.h"

extern "C" {
int DynProbeAdd(int a, int b);
double DynProbeMean(int count, ...);
long DynProbeWeigh(long a, long b, long c, long d, long e, long f, long g, long h);
int DynProbeLater(void);
}

int ProbeAdd(int a, int b) { return DynProbeAdd(a, b); }
double ProbeMean3(double a, double b, double c) { return DynProbeMean(3, a, b, c); }
long ProbeWeigh() { return DynProbeWeigh(1, 2, 3, 4, 5, 6, 7, 8); }
int ProbeLater() { return DynProbeLater(); }
