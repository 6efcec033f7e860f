// private-mounts PROGRAM [ARG...]: runs PROGRAM in a mount namespace of its
// own whose mounts are all private (tests/install/mounts.h), also from inside
// a chroot, where unshare(1) cannot make "/" private. Exit code 77, with the
// reason on standard error, when the machine refuses one: the caller skips.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/install/mounts.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: private-mounts PROGRAM [ARG...]\n");
    return 2;
  }
  std::string why;
  if (!EnterPrivateMounts(&why)) {
    std::fprintf(stderr, "private-mounts: no private mount namespace here: %s\n", why.c_str());
    return 77;
  }
  execvp(argv[1], argv + 1);
  std::perror(argv[1]);
  return 127;
}
