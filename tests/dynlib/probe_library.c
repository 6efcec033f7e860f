/* A library for the stub tests: what a stub must forward untouched (plain
   arguments, a variadic list of doubles, arguments on the stack), and one
   function that only the newer build has (DYNPROBE_NEWER). */
#include <stdarg.h>

int DynProbeAdd(int a, int b) { return a + b; }

double DynProbeMean(int count, ...) {
  va_list list;
  double sum = 0;
  va_start(list, count);
  for (int i = 0; i < count; ++i) sum += va_arg(list, double);
  va_end(list);
  return count ? sum / count : 0;
}

long DynProbeWeigh(long a, long b, long c, long d, long e, long f, long g, long h) {
  return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h;
}

#ifdef DYNPROBE_NEWER
int DynProbeLater(void) { return 25; }
#endif
