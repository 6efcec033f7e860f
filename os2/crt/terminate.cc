// The shipped program's C++ run-time without its demangler. The library's
// default terminate handler names the type of an uncaught exception through
// __cxa_demangle, and nothing else in the installer demangles; the demangler
// is 47 KB of a 1 MB program. This definition comes before the library on
// the link line, so the library's member is never taken, and the handler
// prints the type's mangled name ("St9bad_alloc"; c++filt reads it) with the
// exception's what() as before. Linked into INSTALL.EXE only: the tests and
// the tools keep the library's demangler for their messages.
#include <cstddef>

extern "C" char *__cxa_demangle(const char *, char *, std::size_t *, int *status) {
  if (status) *status = -2;  // "not a valid name": the caller prints the name as it is
  return nullptr;
}
