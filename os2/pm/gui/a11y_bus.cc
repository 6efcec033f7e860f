// Is the accessibility bus there? Decided before any library of the bridge
// is opened: from the environment, the root window's property (asked by
// a11y.cc, which has the display) and one question to the session bus,
// spoken here in D-Bus's own wire format over its socket, so that a desktop
// without a screen reader never loads GLib.
//
// The question is org.freedesktop.DBus.NameHasOwner("org.a11y.Bus"): the
// accessibility bus's launcher owns that name from the start of every
// desktop session that offers the bus. The conversation, little-endian:
//   -> "\0AUTH EXTERNAL 30\r\n"       (the uid "0" in hex digits of ASCII)
//   <- "OK 1234...\r\n"
//   -> "BEGIN\r\n", then Hello (serial 1) and NameHasOwner (serial 2)
//   <- the replies, each naming its call's serial (header field 5);
//      NameHasOwner's body is one BOOLEAN (a 32-bit 0 or 1)
// Signals the bus sends in between (NameAcquired) are passed over.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "os2/pm/gui/a11y.h"

namespace {

using Clock = std::chrono::steady_clock;

// One socket, closed when the conversation ends however it ends.
struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) close(fd);
  }
};

int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, MillisecondsLeft(deadline));
    if (n > 0) return (p.revents & events) != 0;
    if (n == 0 || errno != EINTR) return false;
  }
}

bool SendAll(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Reads whatever arrives (at least one byte) onto *in.
bool Receive(int fd, std::string *in, Clock::time_point deadline) {
  char buffer[1024];
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      in->append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!WaitFor(fd, POLLIN, deadline)) return false;
  }
}

// "%2f" -> "/" in an address value, as D-Bus escapes its addresses.
std::string Unescape(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size()) {
      char hex[3] = {value[i + 1], value[i + 2], 0};
      out += static_cast<char>(std::strtol(hex, nullptr, 16));
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

// The socket address of one "unix:path=..." or "unix:abstract=..." entry;
// false for any other transport.
bool UnixAddress(std::string_view entry, sockaddr_un *address, socklen_t *length) {
  if (entry.substr(0, 5) != "unix:") return false;
  entry.remove_prefix(5);
  std::string path;
  bool abstract = false;
  while (!entry.empty()) {
    std::size_t comma = entry.find(',');
    std::string_view pair = entry.substr(0, comma);
    entry = comma == std::string_view::npos ? std::string_view() : entry.substr(comma + 1);
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = pair.substr(0, eq);
    if (key == "path" || key == "abstract") {
      path = Unescape(pair.substr(eq + 1));
      abstract = key == "abstract";
    }
  }
  if (path.empty() || path.size() + 1 >= sizeof address->sun_path) return false;
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  std::size_t at = abstract ? 1 : 0;  // an abstract name begins with NUL
  std::memcpy(address->sun_path + at, path.data(), path.size());
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + path.size() + (abstract ? 0 : 1));
  return true;
}

// Little-endian marshalling of a method call to the bus itself.
struct Writer {
  std::string bytes;
  void Pad(std::size_t to) {
    while (bytes.size() % to) bytes += '\0';
  }
  void U32(std::uint32_t v) {
    Pad(4);
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  void String(std::string_view s) {
    U32(static_cast<std::uint32_t>(s.size()));
    bytes.append(s);
    bytes += '\0';
  }
  void Signature(std::string_view s) {
    bytes += static_cast<char>(s.size());
    bytes.append(s);
    bytes += '\0';
  }
  // One header field: (code, variant of one basic type).
  void Field(char code, char type, std::string_view value) {
    Pad(8);
    bytes += code;
    Signature(std::string_view(&type, 1));
    if (type == 'g') {
      Signature(value);
    } else {
      String(value);
    }
  }
};

// A method call of `destination`'s object `path` (interface = destination).
// It never starts the destination (flag NO_AUTO_START): a bus that would
// start the accessibility bus's launcher on demand has no bus yet.
std::string MethodCall(std::uint32_t serial, std::string_view member, std::string_view argument,
                       std::string_view destination = "org.freedesktop.DBus",
                       std::string_view path = "/org/freedesktop/DBus") {
  Writer body;
  if (!argument.empty()) body.String(argument);
  Writer m;
  m.bytes = std::string("l\x01\x02\x01", 4);
  m.U32(static_cast<std::uint32_t>(body.bytes.size()));
  m.U32(serial);
  Writer fields;
  fields.bytes.assign(16, '\0');  // the fields are laid out as from offset 16
  fields.Field(1, 'o', path);
  fields.Field(2, 's', destination);
  fields.Field(3, 's', member);
  fields.Field(6, 's', destination);
  if (!argument.empty()) fields.Field(8, 'g', "s");
  m.U32(static_cast<std::uint32_t>(fields.bytes.size() - 16));
  m.bytes.append(fields.bytes, 16);
  m.Pad(8);
  m.bytes += body.bytes;
  return m.bytes;
}

std::uint32_t ReadU32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// One whole message at the front of `in`: its type, the serial it replies
// to (0 for none) and its body. false while it is not complete yet; *bad
// for bytes that are no message of ours (big-endian, out of bounds).
bool NextMessage(std::string *in, int *type, std::uint32_t *replyTo, std::string *body, bool *bad) {
  *bad = false;
  if (in->size() < 16) return false;
  const std::string_view b(*in);
  if (b[0] != 'l') {
    *bad = true;
    return false;
  }
  std::uint32_t bodyLength = ReadU32(b, 4);
  std::uint32_t fieldsLength = ReadU32(b, 12);
  if (bodyLength > (1u << 20) || fieldsLength > (1u << 20)) {
    *bad = true;
    return false;
  }
  std::size_t fieldsEnd = 16 + fieldsLength;
  std::size_t bodyStart = (fieldsEnd + 7) & ~std::size_t{7};
  std::size_t total = bodyStart + bodyLength;
  if (b.size() < total) return false;
  *type = static_cast<unsigned char>(b[1]);
  *replyTo = 0;
  std::size_t at = 16;
  while (at < fieldsEnd) {
    at = (at + 7) & ~std::size_t{7};
    if (at + 3 > fieldsEnd) break;
    char code = b[at];
    std::size_t sigLength = static_cast<unsigned char>(b[at + 1]);
    if (sigLength != 1 || at + 4 > fieldsEnd) {
      *bad = true;
      return false;
    }
    char sig = b[at + 2];
    at += 4;
    if (sig == 'u') {
      at = (at + 3) & ~std::size_t{3};
      if (at + 4 > fieldsEnd) break;
      if (code == 5) *replyTo = ReadU32(b, at);
      at += 4;
    } else if (sig == 's' || sig == 'o') {
      at = (at + 3) & ~std::size_t{3};
      if (at + 4 > fieldsEnd) break;
      at += 4 + ReadU32(b, at) + 1;
    } else if (sig == 'g') {
      at += 1 + static_cast<unsigned char>(b[at]) + 1;
    } else {
      *bad = true;
      return false;
    }
  }
  body->assign(b.substr(bodyStart, bodyLength));
  in->erase(0, total);
  return true;
}

// Connects to one address entry and says Hello, then `call` (serial 2):
// true with the reply's message type and body once it comes in time.
bool CallOneAddress(std::string_view entry, const std::string &call, Clock::time_point deadline, int *replyType,
                    std::string *replyBody) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!UnixAddress(entry, &address, &length)) return false;
  Socket s;
  s.fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s.fd < 0) return false;
  if (connect(s.fd, reinterpret_cast<sockaddr *>(&address), length) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) return false;
    if (!WaitFor(s.fd, POLLOUT, deadline)) return false;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return false;
  }
  // The uid, as decimal digits, each sent as two hex digits of its ASCII.
  std::string uid = std::to_string(getuid()), hex;
  for (char c : uid) {
    static const char digits[] = "0123456789abcdef";
    hex += digits[(c >> 4) & 0xF];
    hex += digits[c & 0xF];
  }
  if (!SendAll(s.fd, std::string("\0AUTH EXTERNAL ", 15) + hex + "\r\n", deadline)) return false;
  std::string in;
  while (in.find("\r\n") == std::string::npos) {
    if (in.size() > 4096 || !Receive(s.fd, &in, deadline)) return false;
  }
  if (in.rfind("OK ", 0) != 0) return false;
  in.erase(0, in.find("\r\n") + 2);
  std::string calls = "BEGIN\r\n" + MethodCall(1, "Hello", "") + call;
  if (!SendAll(s.fd, calls, deadline)) return false;
  for (;;) {
    int type = 0;
    std::uint32_t replyTo = 0;
    std::string body;
    bool bad = false;
    while (NextMessage(&in, &type, &replyTo, &body, &bad)) {
      if (replyTo != 2) continue;
      *replyType = type;
      *replyBody = std::move(body);
      return true;
    }
    if (bad || in.size() > (1u << 21) || !Receive(s.fd, &in, deadline)) return false;
  }
}

bool AskOneAddress(std::string_view entry, const char *name, Clock::time_point deadline) {
  int type = 0;
  std::string body;
  if (!CallOneAddress(entry, MethodCall(2, "NameHasOwner", name), deadline, &type, &body)) return false;
  // 2: a method's return, 3: an error (no such name is no error).
  return type == 2 && body.size() >= 4 && ReadU32(body, 0) == 1;
}

// The bus at `address` answers org.a11y.Bus.GetAddress: its string, or "".
std::string AskAddress(const std::string &address, Clock::time_point deadline) {
  std::string_view rest(address);
  while (!rest.empty()) {
    std::size_t semicolon = rest.find(';');
    std::string_view entry = rest.substr(0, semicolon);
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    int type = 0;
    std::string body;
    if (CallOneAddress(entry, MethodCall(2, "GetAddress", "", "org.a11y.Bus", "/org/a11y/bus"), deadline, &type,
                       &body) &&
        type == 2 && body.size() >= 5) {
      const std::uint32_t length = ReadU32(body, 0);
      if (length <= body.size() - 5) return body.substr(4, length);
    }
    if (MillisecondsLeft(deadline) == 0) break;
  }
  return "";
}

bool Set(const char *variable) {
  const char *v = std::getenv(variable);
  return v && *v;
}

}  // namespace

bool SessionBusNameHasOwner(const std::string &address, const char *name, int timeoutMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string_view rest(address);
  while (!rest.empty()) {
    std::size_t semicolon = rest.find(';');
    std::string_view entry = rest.substr(0, semicolon);
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    if (AskOneAddress(entry, name, deadline)) return true;
    if (MillisecondsLeft(deadline) == 0) return false;
  }
  return false;
}

bool AccessibilityBusAnswers(bool rootWindowHasBus, std::string *why) {
  // A bus that does not answer within this costs the start-up no more.
  constexpr int SessionBusTimeoutMs = 1000;
  if (const char *v = std::getenv("NO_AT_BRIDGE"); v && std::strcmp(v, "1") == 0) {
    *why = "NO_AT_BRIDGE=1";
    return false;
  }
  if (const char *v = std::getenv("GTK_A11Y"); v && std::strcmp(v, "none") == 0) {
    *why = "GTK_A11Y=none";
    return false;
  }
  if (Set("AT_SPI_BUS_ADDRESS")) {
    *why = "AT_SPI_BUS_ADDRESS";
    return true;
  }
  if (rootWindowHasBus) {
    *why = "the root window's AT_SPI_BUS";
    return true;
  }
  std::string session;
  if (Set("DBUS_SESSION_BUS_ADDRESS")) {
    session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  } else if (Set("XDG_RUNTIME_DIR")) {
    // Where the desktop's session bus listens when nobody names it.
    session = "unix:path=" + std::string(std::getenv("XDG_RUNTIME_DIR")) + "/bus";
  } else {
    *why = "no session bus";
    return false;
  }
  if (SessionBusNameHasOwner(session, "org.a11y.Bus", SessionBusTimeoutMs)) {
    *why = "org.a11y.Bus on the session bus";
    return true;
  }
  *why = "no org.a11y.Bus on the session bus";
  return false;
}

std::string AccessibilityBusAddress(const std::string &rootWindowBus, int timeoutMs) {
  if (Set("AT_SPI_BUS_ADDRESS")) return std::getenv("AT_SPI_BUS_ADDRESS");
  if (!rootWindowBus.empty()) return rootWindowBus;
  std::string session;
  if (Set("DBUS_SESSION_BUS_ADDRESS"))
    session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  else if (Set("XDG_RUNTIME_DIR"))
    session = "unix:path=" + std::string(std::getenv("XDG_RUNTIME_DIR")) + "/bus";
  else
    return "";
  return AskAddress(session, Clock::now() + std::chrono::milliseconds(timeoutMs));
}

bool BusAnswersHello(const std::string &address, int timeoutMs) {
  // Every bus owns its own name: the question only needs an answer.
  return SessionBusNameHasOwner(address, "org.freedesktop.DBus", timeoutMs);
}
