// A private mount namespace made from inside a chroot into a plain folder
// (as a fresh root built by debootstrap is entered): "/" there is no mount's
// root, so it cannot be made private by name, and a mount under it must
// still reach no other namespace. The fixture's jail sits in a shared bind
// mount, so a namespace whose mounts are left as they were copied shows its
// mount to the one outside; the bare unshare row proves the fixture does.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/install/machine.h"
#include "tests/install/mounts.h"

namespace fs = std::filesystem;

namespace {

constexpr int Refused = 77;
constexpr int NotSeenOutside = 10;
constexpr int SeenOutside = 11;

bool SameDevice(const char *a, const char *b) {
  struct stat sa {}, sb {};
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev;
}

// Inside the jail: a namespace of its own, made as asked, then a tmpfs on
// /y; tells the outside and waits until it has looked.
[[noreturn]] void InTheJail(const fs::path &jail, bool privateMounts, int told, int looked) {
  if (chroot(jail.c_str()) != 0 || chdir("/sub") != 0) _exit(70);
  if (privateMounts) {
    std::string why;
    if (!EnterPrivateMounts(&why)) {
      std::fprintf(stderr, "in the jail: %s\n", why.c_str());
      _exit(71);
    }
  } else if (unshare(CLONE_NEWNS) != 0) {
    _exit(71);
  }
  // The root and the working folder are the ones the jail had.
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd) || std::string(cwd) != "/sub") _exit(72);
  if (access("/marker", F_OK) != 0 || access("/sub/.", F_OK) != 0) _exit(73);
  if (mount("tmpfs", "/y", "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) _exit(74);
  if (SameDevice("/y", "/")) _exit(75);
  char byte = 'm';
  if (write(told, &byte, 1) != 1) _exit(76);
  if (read(looked, &byte, 1) != 1) _exit(76);
  _exit(0);
}

// Outside the jail, in a namespace of the test's own: builds the shared
// mount that holds the jail, runs the jail, and says whether its mount was
// seen from here.
[[noreturn]] void AroundTheJail(const fs::path &outer, bool privateMounts) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::string why;
  if (!EnterPrivateMounts(&why)) _exit(Refused);
  const fs::path jail = outer / "jail";
  std::error_code error;
  fs::create_directories(jail / "y", error);
  fs::create_directories(jail / "sub", error);
  WriteFile(jail / "marker", "jail\n");
  if (mount(outer.c_str(), outer.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(Refused);
  if (mount(nullptr, outer.c_str(), nullptr, MS_SHARED, nullptr) != 0) _exit(Refused);
  int told[2], looked[2];
  if (pipe2(told, O_CLOEXEC) != 0 || pipe2(looked, O_CLOEXEC) != 0) _exit(60);
  pid_t inside = fork();
  if (inside < 0) _exit(61);
  if (inside == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(told[0]);
    close(looked[1]);
    InTheJail(jail, privateMounts, told[1], looked[0]);
  }
  close(told[1]);
  close(looked[0]);
  char byte = 0;
  const bool mounted = read(told[0], &byte, 1) == 1;
  const bool seen = mounted && !SameDevice((jail / "y").c_str(), jail.c_str());
  if (mounted && write(looked[1], &byte, 1) != 1) _exit(62);
  close(looked[1]);
  int status = 0;
  if (waitpid(inside, &status, 0) != inside) _exit(63);
  if (!WIFEXITED(status)) _exit(64);
  if (WEXITSTATUS(status) != 0) _exit(WEXITSTATUS(status));
  _exit(seen ? SeenOutside : NotSeenOutside);
}

TEST(PrivateMounts, AMountMadeInAChrootReachesNoOtherNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "mount namespaces and chroot need root";
  struct Case {
    const char *what;
    bool privateMounts;
    int expected;
  } cases[] = {
      {"EnterPrivateMounts", true, NotSeenOutside},
      {"unshare(CLONE_NEWNS) alone, the copied mounts still shared", false, SeenOutside},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Machine machine;
    const fs::path outer = machine.Prefix() / "outer";
    fs::create_directory(outer);
    pid_t around = fork();
    ASSERT_GE(around, 0);
    if (around == 0) AroundTheJail(outer, c.privateMounts);
    const int code = WaitForExit(around, std::chrono::seconds(60), false);
    if (code == Refused) GTEST_SKIP() << "no private mount namespace here";
    // 70-76: a step inside the jail failed (chroot, the namespace, the
    // folders it came back to, the mount); 60-64: one outside it.
    EXPECT_EQ(code, c.expected);
    // Both namespaces went with their processes: nothing is mounted here.
    EXPECT_TRUE(SameDevice((outer / "jail" / "y").c_str(), machine.Prefix().c_str()));
    EXPECT_TRUE(SameDevice(outer.c_str(), machine.Prefix().c_str()));
  }
}

}  // namespace
