// Standard input, output and error as a program may find them: a launcher
// or a daemon may start it with any of descriptors 0-2 closed ("1>&- 2>&-").
// The next descriptor opened would then take the free number, and whatever
// the program writes "to standard error" would go into that file or pipe
// instead: the installer's stop pipe would read a notice as a stop request.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

// Opens /dev/null onto each of 0-2 that is closed (read-write, so either
// direction is served); called first thing in main, before anything else
// opens a descriptor. Descriptors that are open are left alone.
inline void OpenNullOntoClosedStandardDescriptors() {
  const int saved = errno;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number, which is fd: the ones below it
    // are open by now.
    const int null = open("/dev/null", O_RDWR);
    if (null < 0) break;
    if (null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  errno = saved;
}
