/*
 * Starts Xvfb processes and hands out their display names. XDisplayOfSize looks in a map keyed by
 * width and height and calls StartXServer only for a size it lacks. StartXServer forks the server
 * and reads its display number through a pipe. Only servers in the map are stopped by the exit
 * handler.
 */
#include "tests/app/display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

namespace {

std::map<std::pair<int, int>, XServer> &Servers() {
  static std::map<std::pair<int, int>, XServer> servers;
  return servers;
}

void StopServers() {
  for (auto &[size, server] : Servers()) {
    kill(server.pid, SIGTERM);
    waitpid(server.pid, nullptr, 0);
  }
  Servers().clear();
}

}  // namespace

// Xvfb picks a free display number itself and writes it to -displayfd once
// it accepts connections, so parallel test programs never collide.
XServer StartXServer(int width, int height, const std::vector<std::string> &extra) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {-1, ""};
  // Everything the child needs is made before the fork.
  std::vector<std::string> words{"Xvfb", "-displayfd", std::to_string(pipeEnds[1]), "-screen", "0",
                                 std::to_string(width) + "x" + std::to_string(height) + "x24",
                                 "-nolisten", "tcp", "-noreset"};
  words.insert(words.end(), extra.begin(), extra.end());
  std::vector<char *> argv;
  // These pointers reach into words, which must not change between here and execvp.
  for (std::string &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // ends with the test, however the test ends
    close(pipeEnds[0]);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execvp("Xvfb", argv.data());
    // exit() would run a StopServers handler inherited from the parent and kill the parent's
    // servers.
    _exit(127);
  }
  // While the parent held this end open, read would not see end of file when Xvfb dies early.
  close(pipeEnds[1]);
  std::string number;
  pollfd wait{pipeEnds[0], POLLIN, 0};
  // The 10 seconds apply to each byte, not the whole number; "99\n" ends up as ":99".
  while (poll(&wait, 1, 10000) > 0) {
    char c;
    if (read(pipeEnds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(pipeEnds[0]);
  if (number.empty()) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return {-1, ""};
  }
  return {child, ":" + number};
}

std::string XDisplayOfSize(int width, int height) {
  auto found = Servers().find({width, height});
  if (found != Servers().end()) return found->second.name;
  // The map is constructed by now, so at exit StopServers runs before the map's destructor.
  if (Servers().empty()) std::atexit(StopServers);
  XServer server = StartXServer(width, height);
  if (server.pid < 0) return "";
  Servers()[{width, height}] = server;
  return server.name;
}
