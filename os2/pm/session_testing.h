// What a test sets up around a run of the layer: the trace file it writes,
// the script that answers it, and the thread's anchor block and queue.
//
//   session_testing::TraceMark mark;            // where this test's lines begin
//   session_testing::UseScript({"answer OK"});  // OS2_UI_SCRIPT -> those actions
//   mark.Lines("box ");                         // the boxes shown since the mark
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "os2/os2.h"

namespace session_testing {

// The folder that holds this test program's files (its trace, its scripts),
// made at the first call and removed with all it holds when the program
// ends. A threadsafe death test's child, the program run again, finds the
// folder in OS2_SESSION_FOLDER and writes there too; a forked child, which
// shares the parent's copy of this object, removes nothing.
struct SessionFolder {
  std::string path;
  pid_t owner = -1;
  SessionFolder() {
    if (const char *given = std::getenv("OS2_SESSION_FOLDER"); given && *given && ::access(given, W_OK) == 0) {
      path = given;
    } else {
      std::string pattern = ::testing::TempDir() + "os2_session.XXXXXX";
      if (::mkdtemp(pattern.data()) == nullptr) std::abort();
      path = pattern;
      owner = ::getpid();
      setenv("OS2_SESSION_FOLDER", path.c_str(), 1);
    }
    path += "/";
  }
  ~SessionFolder() {
    std::error_code ignored;
    if (owner == ::getpid()) std::filesystem::remove_all(path, ignored);
  }
};
inline const std::string &SessionFolderPath() {
  static const SessionFolder folder;
  return folder.path;
}
// Made when the test program starts, so that its first user is never a
// death test's child (which would make it, and end without removing it).
inline const std::string &SessionFolderAtStart = SessionFolderPath();

// The layer opens its trace destination once, at the first line of the
// process, so the whole test program shares one file. It is named (and an
// old one of the same process id removed) at the first call, which must come
// before the layer writes anything; it is removed when the program ends.
struct TraceFileName {
  std::string name = SessionFolderPath() + "os2_trace_" + std::to_string(::getpid()) + ".txt";
  TraceFileName() {
    std::remove(name.c_str());
    setenv("OS2_TRACE", name.c_str(), 1);
  }
  ~TraceFileName() { std::remove(name.c_str()); }
};
inline const std::string &TraceFile() {
  static const TraceFileName file;
  return file.name;
}

inline std::string TraceText() {
  std::ifstream in(TraceFile(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> SplitLines(const std::string &text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every line of the trace so far, earlier tests' included.
inline std::vector<std::string> TraceLines() { return SplitLines(TraceText()); }

// The trace lines written after the mark was taken (or last reset), those
// beginning with `kind` where one is given.
class TraceMark {
 public:
  TraceMark() { Reset(); }
  void Reset() { start_ = TraceText().size(); }
  std::vector<std::string> Lines(std::string_view kind = "") const {
    const std::string all = TraceText();
    std::vector<std::string> picked;
    for (std::string &line : SplitLines(all.substr(std::min(start_, all.size()))))
      if (line.compare(0, kind.size(), kind) == 0) picked.push_back(std::move(line));
    return picked;
  }

 private:
  std::size_t start_ = 0;
};

// OS2_UI_SCRIPT -> a file of the process holding these actions, one a line;
// no actions: no script at all.
inline void UseScript(const std::vector<std::string> &actions) {
  if (actions.empty()) {
    unsetenv("OS2_UI_SCRIPT");
    return;
  }
  const std::string name = SessionFolderPath() + "os2_script_" + std::to_string(::getpid()) + ".txt";
  {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    for (const std::string &action : actions) out << action << '\n';
  }
  setenv("OS2_UI_SCRIPT", name.c_str(), 1);
}

// The layer for this thread: an anchor block and a 50-entry queue, as
// start-up makes them.
inline void OpenQueue(HAB &hab, HMQ &hmq) {
  hab = WinInitialize(0);
  ASSERT_NE(hab, NULLHANDLE);
  hmq = WinCreateMsgQueue(hab, 50);
  ASSERT_NE(hmq, NULLHANDLE);
}

// Ends what OpenQueue began, as far as it got.
inline void CloseQueue(HAB &hab, HMQ &hmq) {
  if (hmq) WinDestroyMsgQueue(hmq);
  if (hab) WinTerminate(hab);
  hab = NULLHANDLE;
  hmq = NULLHANDLE;
}

}  // namespace session_testing
