// The check for the accessibility bus, before any of the bridge's libraries
// is opened: the environment's switches in their order, and the question to
// a real session bus (a dbus-daemon of the test's own) in D-Bus's wire
// format: a name that has an owner, one that has none, a bus that accepts
// and never answers, addresses that lead nowhere.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "os2/pm/gui/a11y.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A folder of the test's own, removed with everything in it.
struct Scratch {
  fs::path path;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "a11ybus.XXXXXX").string();
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

// A Unix socket listening at path that nobody answers; -1 where it cannot
// be made.
int ListeningSocket(const fs::path &path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A session bus at DIR/bus for as long as the object lives.
struct SessionBus {
  pid_t pid = -1;
  std::string address;
  explicit SessionBus(const fs::path &dir) {
    if (std::system("command -v dbus-daemon >/dev/null 2>&1") != 0) return;
    fs::path socket = dir / "bus";
    address = "unix:path=" + socket.string();
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // gone with the test, however the test ends
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      std::string arg = "--address=" + address;
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", arg.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    // Ready once a connection is taken: the socket's file is there from the
    // daemon's bind, a moment before its listen, when a connect is refused.
    bool listening = false;
    for (int i = 0; i < 400 && !listening; ++i) {
      listening = Accepts(socket);
      if (!listening) std::this_thread::sleep_for(10ms);
    }
    if (!listening) address.clear();
  }
  static bool Accepts(const fs::path &socketPath) {
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::strncpy(to.sun_path, socketPath.c_str(), sizeof to.sun_path - 1);
    const bool taken = connect(probe, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
    close(probe);
    return taken;
  }
  ~SessionBus() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Sets variables for one case and puts the old values back after it.
struct Environment {
  std::map<std::string, std::optional<std::string>> saved;
  void Set(const std::string &name, const char *value) {
    if (!saved.count(name)) {
      const char *old = std::getenv(name.c_str());
      saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      setenv(name.c_str(), value, 1);
    else
      unsetenv(name.c_str());
  }
  ~Environment() {
    for (const auto &[name, value] : saved) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
};

TEST(AccessibilityBusCheck, AsksTheSessionBusWhetherTheNameHasAnOwner) {
  Scratch scratch;
  ASSERT_FALSE(scratch.path.empty());
  SessionBus bus(scratch.path);
  if (bus.address.empty()) GTEST_SKIP() << "dbus-daemon is missing";
  // The bus owns its own name; nobody owns the accessibility bus's here.
  EXPECT_TRUE(SessionBusNameHasOwner(bus.address, "org.freedesktop.DBus", 5000));
  EXPECT_FALSE(SessionBusNameHasOwner(bus.address, "org.a11y.Bus", 5000));
  // Several addresses: the first that answers counts.
  EXPECT_TRUE(SessionBusNameHasOwner("unix:path=" + (scratch.path / "none").string() + ";" + bus.address,
                                     "org.freedesktop.DBus", 5000));
  // An escaped path is the same path ("%2f" is "/").
  std::string escaped = bus.address;
  escaped.replace(escaped.rfind('/'), 1, "%2f");
  EXPECT_TRUE(SessionBusNameHasOwner(escaped, "org.freedesktop.DBus", 5000)) << escaped;
}

TEST(AccessibilityBusCheck, AnAddressThatLeadsNowhereIsNoBus) {
  Scratch scratch;
  ASSERT_FALSE(scratch.path.empty());
  const std::string cases[] = {
      "",
      "unix:path=" + (scratch.path / "missing").string(),
      "unix:abstract=/no/such/bus/of/this/test",
      "tcp:host=127.0.0.1,port=1",
      "unix:guid=0123",
      "nonsense",
  };
  for (const std::string &address : cases) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(SessionBusNameHasOwner(address, "org.freedesktop.DBus", 2000));
  }
}

// A bus that takes the connection and says nothing (hung, or no bus at
// all behind the socket) costs the start-up the timeout, not the run.
TEST(AccessibilityBusCheck, ABusThatNeverAnswersIsNoBus) {
  Scratch scratch;
  ASSERT_FALSE(scratch.path.empty());
  fs::path socketPath = scratch.path / "mute";
  const int listener = ListeningSocket(socketPath);
  ASSERT_GE(listener, 0);
  EXPECT_FALSE(SessionBusNameHasOwner("unix:path=" + socketPath.string(), "org.freedesktop.DBus", 300));
  close(listener);
}

TEST(AccessibilityBusCheck, TheSwitchesDecideInTheirOrder) {
  Scratch scratch;
  ASSERT_FALSE(scratch.path.empty());
  SessionBus bus(scratch.path);
  if (bus.address.empty()) GTEST_SKIP() << "dbus-daemon is missing";
  const std::string noBus = "unix:path=" + (scratch.path / "missing").string();
  const std::string emptyRuntime = (scratch.path / "run").string();
  fs::create_directory(emptyRuntime);
  struct Case {
    const char *name;
    const char *noAtBridge, *gtkA11y, *atSpiAddress, *session, *runtime;
    bool rootWindowHasBus;
    bool answers;
    const char *why;
  };
  const Case cases[] = {
      {"nothing at all", nullptr, nullptr, nullptr, nullptr, nullptr, false, false, "no session bus"},
      {"AT_SPI_BUS_ADDRESS", nullptr, nullptr, "unix:path=/x", nullptr, nullptr, false, true, "AT_SPI_BUS_ADDRESS"},
      {"NO_AT_BRIDGE=1 before all", "1", nullptr, "unix:path=/x", nullptr, nullptr, true, false, "NO_AT_BRIDGE=1"},
      {"NO_AT_BRIDGE=0 is no switch", "0", nullptr, "unix:path=/x", nullptr, nullptr, false, true,
       "AT_SPI_BUS_ADDRESS"},
      {"GTK_A11Y=none", nullptr, "none", "unix:path=/x", nullptr, nullptr, true, false, "GTK_A11Y=none"},
      {"the root window's property", nullptr, nullptr, nullptr, nullptr, nullptr, true, true,
       "the root window's AT_SPI_BUS"},
      {"a session bus without the name", nullptr, nullptr, nullptr, bus.address.c_str(), nullptr, false, false,
       "no org.a11y.Bus on the session bus"},
      {"a session bus that is gone", nullptr, nullptr, nullptr, noBus.c_str(), nullptr, false, false,
       "no org.a11y.Bus on the session bus"},
      {"the runtime folder's bus, none there", nullptr, nullptr, nullptr, nullptr, emptyRuntime.c_str(), false,
       false, "no org.a11y.Bus on the session bus"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Environment env;
    env.Set("NO_AT_BRIDGE", c.noAtBridge);
    env.Set("GTK_A11Y", c.gtkA11y);
    env.Set("AT_SPI_BUS_ADDRESS", c.atSpiAddress);
    env.Set("DBUS_SESSION_BUS_ADDRESS", c.session);
    env.Set("XDG_RUNTIME_DIR", c.runtime);
    std::string why;
    EXPECT_EQ(AccessibilityBusAnswers(c.rootWindowHasBus, &why), c.answers);
    EXPECT_EQ(why, c.why);
  }
}

}  // namespace

namespace {

// The address the bridge will connect to, found in the bridge's own order,
// and the Hello it must answer before the bridge is let near it: a real
// bus answers; a socket that takes the connection and says nothing, a
// missing one and a peer that hangs up at once do not.
TEST(AccessibilityBusCheck, TheBridgesBusIsFoundInItsOrderAndMustAnswerAHello) {
  Scratch scratch;
  ASSERT_FALSE(scratch.path.empty());
  SessionBus bus(scratch.path);
  if (bus.address.empty()) GTEST_SKIP() << "dbus-daemon is missing";
  struct Case {
    const char *name;
    const char *atSpiAddress, *rootWindowBus, *session;
    std::string address;
  };
  const Case cases[] = {
      {"AT_SPI_BUS_ADDRESS before the root window", "unix:path=/a", "unix:path=/r", bus.address.c_str(),
       "unix:path=/a"},
      {"the root window before the session bus", nullptr, "unix:path=/r", bus.address.c_str(), "unix:path=/r"},
      {"a session bus where nobody owns org.a11y.Bus", nullptr, "", bus.address.c_str(), ""},
      {"no session bus", nullptr, "", nullptr, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Environment env;
    env.Set("AT_SPI_BUS_ADDRESS", c.atSpiAddress);
    env.Set("DBUS_SESSION_BUS_ADDRESS", c.session);
    env.Set("XDG_RUNTIME_DIR", nullptr);
    EXPECT_EQ(AccessibilityBusAddress(c.rootWindowBus, 2000), c.address);
  }

  // A socket that takes the connection and never reads.
  const fs::path mutePath = scratch.path / "mute";
  const int mute = ListeningSocket(mutePath);
  ASSERT_GE(mute, 0);
  // A peer that takes the connection and closes it at once.
  const fs::path rudePath = scratch.path / "rude";
  const int rude = ListeningSocket(rudePath);
  ASSERT_GE(rude, 0);
  std::thread hangUp([rude] {
    const int peer = accept(rude, nullptr, nullptr);
    if (peer >= 0) close(peer);
  });
  EXPECT_TRUE(BusAnswersHello(bus.address, 5000));
  EXPECT_FALSE(BusAnswersHello("unix:path=" + mutePath.string(), 300));
  EXPECT_FALSE(BusAnswersHello("unix:path=" + (scratch.path / "missing").string(), 2000));
  EXPECT_FALSE(BusAnswersHello("unix:path=" + rudePath.string(), 2000));
  hangUp.join();
  close(mute);
  close(rude);
}

}  // namespace
