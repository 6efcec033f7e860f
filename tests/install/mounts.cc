#include "tests/install/mounts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool Fail(std::string *why, const std::string &what) {
  const int error = errno;
  if (why) *why = what + ": " + std::strerror(error);
  errno = error;
  return false;
}

bool SameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// From a chroot: to the namespace's root, everything private, and back.
bool PrivateFromTheTop(std::string *why) {
  const int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int cwd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0 || cwd < 0) {
    Fail(why, "open the root");
    if (root >= 0) close(root);
    if (cwd >= 0) close(cwd);
    return false;
  }
  bool ok = false;
  // Standing at the root, the root moves to a folder below it: ".." from
  // here is then no longer held at the old root and leads up to the
  // namespace's own.
  struct stat here {}, up {};
  std::string below;
  if (DIR *top = opendir("/")) {
    while (dirent *entry = readdir(top)) {
      const std::string name = entry->d_name;
      struct stat sub {};
      if (name == "." || name == "..") continue;
      if (lstat(("/" + name).c_str(), &sub) == 0 && S_ISDIR(sub.st_mode)) {
        below = "/" + name;
        break;
      }
    }
    closedir(top);
  }
  if (below.empty()) {
    errno = ENOENT;
    Fail(why, "no folder below the root to step into");
  } else if (chdir("/") != 0) {
    Fail(why, "chdir /");
  } else if (chroot(below.c_str()) != 0) {
    Fail(why, "chroot " + below);
  } else {
    int steps = 0;
    for (; steps < 4096; ++steps) {
      if (stat(".", &here) != 0 || stat("..", &up) != 0) break;
      if (SameFile(here, up)) break;
      if (chdir("..") != 0) break;
    }
    if (!SameFile(here, up)) {
      Fail(why, "walk up to the namespace's root");
    } else if (chroot(".") != 0) {
      Fail(why, "chroot to the namespace's root");
    } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      Fail(why, "make the namespace's mounts private");
    } else {
      ok = true;
    }
  }
  // Back to the root and the folder the process had, whatever happened.
  const int saved = errno;
  if (fchdir(root) != 0 || chroot(".") != 0 || fchdir(cwd) != 0) {
    ok = Fail(why, "return to the root");
  } else {
    errno = saved;
  }
  close(root);
  close(cwd);
  return ok;
}

}  // namespace

bool EnterPrivateMounts(std::string *why) {
  if (unshare(CLONE_NEWNS) != 0) return Fail(why, "unshare(CLONE_NEWNS)");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) return true;
  // EINVAL: "/" is a folder inside a mount, not a mount's root.
  if (errno != EINVAL) return Fail(why, "make the mounts private");
  return PrivateFromTheTop(why);
}
