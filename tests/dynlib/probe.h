// The probe library's calls (probe_calls.cc) and its stub set.
#pragma once

struct DynamicLibraries;
extern DynamicLibraries ProbeLibraries;

int ProbeAdd(int a, int b);
double ProbeMean3(double a, double b, double c);
long ProbeWeigh();
int ProbeLater();
