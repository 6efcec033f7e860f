// The real windows under Xvfb: each dialog template and each message box
// style is shown by gui_showcase, photographed from the X server, saved under
// build/screens/ and checked pel by pel; real key presses go through the
// server with xdotool and are checked through the trace and what the dialog
// procedure received.
// GoogleTest first: Xlib's macros (None, Bool, Status) would break its headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os2/os2.h"
#include "os2/pm/bitmap.h"
#include "os2/pm/gui/gui.h"
#include "os2/pm/resource.h"
#include "tests/app/display.h"
#include "tests/x11_close.h"

extern char **environ;

namespace {

using namespace std::chrono_literals;

// A child process with its own environment additions.
pid_t Spawn(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnv,
            const std::string &stdoutPath = "", const std::string &stderrPath = "") {
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) {
    std::string entry = *e;
    bool overridden = false;
    for (const std::string &x : extraEnv)
      if (entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) overridden = true;
    if (!overridden) env.push_back(entry);
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char *> args, envp;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);
  // Standard output goes to a file or nowhere, never to the test's own,
  // which CTest reads to its end; the child ends with the test, however the
  // test ends (a failed assertion, a crash, CTest's timeout).
  const std::string out = stdoutPath.empty() ? "/dev/null" : stdoutPath;
  const std::string err = stderrPath.empty() ? "/dev/null" : stderrPath;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Waits for a child; -1 when it had to be killed after the timeout.
int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Reaped already: its pid may be another process's by now.
    if (done < 0 && errno != EINTR) return -1;
    std::this_thread::sleep_for(20ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The test program's files live in one folder of its own, removed with all
// it holds when the program ends.
struct FilesFolder {
  std::string path;
  pid_t owner = getpid();
  FilesFolder() {
    std::string pattern = (testing::TempDir().empty() ? std::string("/tmp/") : testing::TempDir()) + "gui_test.XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    path = pattern + "/";
    // ImageMagick's own temporaries go there too.
    setenv("MAGICK_TEMPORARY_PATH", path.c_str(), 1);
  }
  ~FilesFolder() {
    std::error_code ignored;
    if (owner == getpid()) std::filesystem::remove_all(path, ignored);
  }
};

std::string TempPath(const std::string &name) {
  static const FilesFolder folder;
  return folder.path + "gui_" + name;
}

// An Xvfb of its own on a free display number (-displayfd picks one), and
// the test's connection to it.
class VirtualScreen {
 public:
  VirtualScreen(int width, int height, const std::vector<std::string> &extra = {})
      : width_(width), height_(height) {
    const XServer server = StartXServer(width, height, extra);
    pid_ = server.pid;
    if (pid_ < 0) return;
    name_ = server.name;
    display_ = XOpenDisplay(name_.c_str());
  }
  ~VirtualScreen() {
    if (display_) XCloseDisplay(display_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      WaitExit(pid_, 5s);
    }
  }
  bool ok() const { return display_ != nullptr; }
  Display *display() const { return display_; }
  const std::string &name() const { return name_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_, height_;
  pid_t pid_ = -1;
  std::string name_;
  Display *display_ = nullptr;
};

// A mapped window titled `title` among the root's children and, where a
// window manager has reparented them, their children.
Window FindTitled(Display *d, Window parentWindow, const std::string &title, int depth) {
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(d, parentWindow, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    char *name = nullptr;
    if (XFetchName(d, children[i], &name) && name && title == name) found = children[i];
    if (name) XFree(name);
    if (!found && depth > 0) found = FindTitled(d, children[i], title, depth - 1);
  }
  if (children) XFree(children);
  return found;
}

// The window titled `title`, once it is mapped.
Window WaitForWindow(Display *d, const std::string &title, std::chrono::milliseconds timeout = 10s) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (Window w = FindTitled(d, DefaultRootWindow(d), title, 2)) return w;
    std::this_thread::sleep_for(50ms);
  }
  return 0;
}

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pels;  // RgbaPel, rows top-down
  std::uint32_t at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    return pels[static_cast<std::size_t>(y) * width + x];
  }
};

Picture GrabScreen(Display *d) {
  Picture p;
  XWindowAttributes a;
  XGetWindowAttributes(d, DefaultRootWindow(d), &a);
  XImage *image = XGetImage(d, DefaultRootWindow(d), 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!image) return p;
  p.width = a.width;
  p.height = a.height;
  p.pels.resize(static_cast<std::size_t>(p.width) * p.height);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      unsigned long v = XGetPixel(image, x, y);
      p.pels[static_cast<std::size_t>(y) * p.width + x] =
          RgbaPel((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    }
  XDestroyImage(image);
  return p;
}

// The screen once painting has settled: two grabs in a row alike.
Picture GrabSettled(Display *d) {
  std::this_thread::sleep_for(150ms);
  Picture last = GrabScreen(d);
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(100ms);
    Picture now = GrabScreen(d);
    if (now.pels == last.pels) return now;
    last = std::move(now);
  }
  return last;
}

void SaveCrop(const Picture &p, int x0, int y0, int w, int h, const std::string &name) {
  mkdir(GUI_SCREENS, 0755);
  std::vector<std::uint32_t> crop;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) crop.push_back(p.at(x, y) | 0xFF000000u);
  EXPECT_TRUE(WritePng((std::string(GUI_SCREENS) + "/" + name).c_str(), crop.data(), w, h)) << name;
}

constexpr std::uint32_t Background = RgbaPel(204, 204, 204);
constexpr std::uint32_t Black = RgbaPel(0, 0, 0);
constexpr std::uint32_t White = RgbaPel(255, 255, 255);

struct Layout {
  int charWidth = 0, charHeight = 0, own = 0, border = 0, titleBar = 0, fontSize = 0;
  int scalePermille = 0;  // the resolution's scale, in thousandths
  int fx = 0, fy = 0, fcx = 0, fcy = 0;
  struct Child {
    unsigned id, windowClass, style;
    int x, y, cx, cy;
  };
  std::vector<Child> children;
  std::vector<std::string> lines;
  bool has(const std::string &line) const {
    for (const std::string &l : lines)
      if (l == line) return true;
    return false;
  }
};

Layout ParseOutput(const std::string &text) {
  Layout l;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    l.lines.push_back(line);
    std::istringstream f(line);
    std::string kind;
    f >> kind;
    if (kind == "look") {
      f >> l.charWidth >> l.charHeight >> l.own >> l.border >> l.titleBar >> l.fontSize >> l.scalePermille;
    } else if (kind == "frame") {
      unsigned id;
      f >> id >> l.fx >> l.fy >> l.fcx >> l.fcy;
    } else if (kind == "child") {
      Layout::Child c{};
      f >> c.id >> c.windowClass >> c.style >> c.x >> c.y >> c.cx >> c.cy;
      l.children.push_back(c);
    }
  }
  return l;
}

// Screen rectangle (top left) of a control given in frame pels.
struct ScreenRect {
  int x, y, w, h;
};
ScreenRect OnScreen(const Layout &l, int screenHeight, int x, int y, int cx, int cy) {
  int frameTop = screenHeight - (l.fy + l.fcy);
  return ScreenRect{l.fx + x, frameTop + (l.fcy - y - cy), cx, cy};
}

int CountUnlike(const Picture &p, const ScreenRect &r, std::uint32_t colour) {
  int n = 0;
  for (int y = r.y; y < r.y + r.h; ++y)
    for (int x = r.x; x < r.x + r.w; ++x)
      if (p.at(x, y) != colour) ++n;
  return n;
}

int CountLike(const Picture &p, const ScreenRect &r, std::uint32_t colour) {
  return r.w * r.h - CountUnlike(p, r, colour);
}

// Pels of text or lines: anti-aliased glyphs are seldom pure black, so ink
// is anything darker than PM's dark grey.
int CountInk(const Picture &p, const ScreenRect &r) {
  int n = 0;
  for (int y = r.y; y < r.y + r.h; ++y)
    for (int x = r.x; x < r.x + r.w; ++x) {
      std::uint32_t v = p.at(x, y);
      if (PelRed(v) + PelGreen(v) + PelBlue(v) < 3 * 110) ++n;
    }
  return n;
}

// A message box icon's side: PM's 32 pels beside the VGA font's 18-pel box,
// grown with the character box.
int IconSide(int charHeight) { return std::max(32, (32 * charHeight + 9) / 18); }

// A showcase run on a screen: started, its window found, its output read.
struct ShowcaseRun {
  pid_t pid = -1;
  Window window = 0;
  std::string out, trace, err;
};

ShowcaseRun StartShowcase(const VirtualScreen &screen, const std::vector<std::string> &args,
                          const std::string &title, const std::string &tag) {
  ShowcaseRun run;
  run.out = TempPath(tag + ".out");
  run.trace = TempPath(tag + ".trace");
  run.err = TempPath(tag + ".err");
  std::vector<std::string> argv{GUI_SHOWCASE};
  argv.insert(argv.end(), args.begin(), args.end());
  run.pid = Spawn(argv, {"DISPLAY=" + screen.name(), "OS2_UI=gui", "OS2_TRACE=" + run.trace}, run.out, run.err);
  if (run.pid > 0) run.window = WaitForWindow(screen.display(), title);
  return run;
}

// Runs xdotool against the screen; each word of keys is one key chord.
void Press(const VirtualScreen &screen, Window window, const std::vector<std::string> &keys) {
  std::string display = "DISPLAY=" + screen.name();
  ASSERT_EQ(WaitExit(Spawn({"xdotool", "windowfocus", "--sync", std::to_string(window)}, {display}), 10s), 0);
  std::vector<std::string> argv{"xdotool", "key", "--delay", "60"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  ASSERT_EQ(WaitExit(Spawn(argv, {display}), 20s), 0);
}

// More keys to the window that has the focus already.
void PressMore(const VirtualScreen &screen, const std::vector<std::string> &keys) {
  std::vector<std::string> argv{"xdotool", "key", "--delay", "60"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  ASSERT_EQ(WaitExit(Spawn(argv, {"DISPLAY=" + screen.name()}), 20s), 0);
}

// Dialog templates ------------------------------------------------------------

struct TemplateCase {
  ULONG id;
  int width, height;
  const char *title;
};

constexpr TemplateCase TemplateCases[] = {
    {401, 800, 600, "Tervalo/2 - Installation"},
    {402, 1024, 768, "Tervalo/2 - Installation"},
    {403, 1024, 768, "Installing Tervalo/2..."},
    {404, 1024, 768, "Tervalo/2 - Installation Error"},
    {405, 1024, 768, "Tervalo/2 - Installation Options"},
};

TEST(DialogScreenshot, ShowsEachTemplateWhereItPutsItsControls) {
  for (const TemplateCase &c : TemplateCases) {
    SCOPED_TRACE("dialog " + std::to_string(c.id));
    VirtualScreen screen(c.width, c.height);
    ASSERT_TRUE(screen.ok()) << "Xvfb did not start";
    ShowcaseRun run = StartShowcase(screen, {"dialog", std::to_string(c.id)}, c.title,
                                    "dialog" + std::to_string(c.id));
    ASSERT_NE(run.window, 0u) << ReadFile(run.err);
    Picture shot = GrabSettled(screen.display());
    Layout l = ParseOutput(ReadFile(run.out));
    ASSERT_GT(l.charWidth, 0);
    ASSERT_EQ(l.own, 1) << "Xvfb runs no window manager: the frame is drawn here";

    // Centred on the screen, and the X window stands where the frame is.
    EXPECT_EQ(l.fx, (c.width - l.fcx) / 2);
    EXPECT_EQ(l.fy, (c.height - l.fcy) / 2);
    int wx = 0, wy = 0;
    Window child;
    XTranslateCoordinates(screen.display(), run.window, DefaultRootWindow(screen.display()), 0, 0, &wx, &wy, &child);
    EXPECT_EQ(wx, l.fx);
    EXPECT_EQ(wy, c.height - l.fy - l.fcy);
    SaveCrop(shot, l.fx, c.height - l.fy - l.fcy, l.fcx, l.fcy, "dialog-" + std::to_string(c.id) + ".png");

    const DlgTemplate *t = FindDialogTemplate(c.id);
    ASSERT_NE(t, nullptr);
    // Dialog units to pels by the font: x a quarter, y an eighth of the box.
    auto px = [&](int units) { return units * l.charWidth / 4; };
    auto py = [&](int units) { return units * l.charHeight / 8; };
    EXPECT_EQ(l.fcx, px(t->cx));
    EXPECT_EQ(l.fcy, py(t->cy));
    ASSERT_EQ(l.children.size(), t->itemCount);
    // The title bar's last row is the line over the client area.
    int clientTop = c.height - l.fy - l.fcy + l.border + l.titleBar;
    for (std::size_t i = 0; i < t->itemCount; ++i) {
      const DlgItemTemplate &item = t->items[i];
      const Layout::Child &k = l.children[i];
      SCOPED_TRACE("item " + std::to_string(i) + " id " + std::to_string(item.id));
      EXPECT_EQ(k.x, px(item.x));
      EXPECT_EQ(k.y, py(item.y));
      EXPECT_EQ(k.cx, px(item.cx));
      EXPECT_EQ(k.cy, py(item.cy));
      // No control starts under the title bar.
      EXPECT_GE(l.fcy - (k.y + k.cy), l.border + l.titleBar) << "under the title bar";
      ScreenRect r = OnScreen(l, c.height, k.x, k.y, k.cx, k.cy);
      ULONG primary = item.style & 0x3F;
      if (item.windowClass == WC_STATIC && primary == SS_BITMAP) {
        // The picture at its own size from the control's lower left corner;
        // what rises above the client area is under the title bar.
        const BinaryResource *res = FindBitmapResource(std::strtoul(item.text + 1, nullptr, 10));
        ASSERT_NE(res, nullptr);
        RgbaPicture pic;
        ASSERT_TRUE(ReadOs2Bitmap(std::span<const std::uint8_t>(res->data, res->size), &pic));
        int left = r.x, top = r.y + r.h - pic.height;
        int shown = 0, wrong = 0;
        for (int y = 0; y < pic.height; ++y) {
          if (top + y < clientTop) continue;
          ++shown;
          for (int x = 0; x < pic.width; ++x)
            if (shot.at(left + x, top + y) != (pic.pels[y * pic.width + x] | 0xFF000000u)) ++wrong;
        }
        EXPECT_GE(shown, pic.height * 9 / 10) << "most of the picture is in view";
        EXPECT_EQ(wrong, 0) << "pels of the picture differ on the screen";
      } else if (item.windowClass == WC_STATIC && primary == SS_TEXT) {
        bool hasText = (item.text && item.text[0]) || item.id == 502 || item.id == 503;
        int ink = CountUnlike(shot, r, Background);
        if (hasText) {
          EXPECT_GT(ink, 10) << "text drawn in its box";
        } else {
          EXPECT_EQ(ink, 0);
        }
      } else if (item.windowClass == WC_BUTTON && (item.style & BS_PRIMARYSTYLES) == BS_PUSHBUTTON) {
        // The outline; a second dark ring inside it marks the default.
        int midY = r.y + r.h / 2;
        EXPECT_EQ(shot.at(r.x, midY), Black);
        bool isDefault = (item.style & BS_DEFAULT) != 0;
        EXPECT_EQ(shot.at(r.x + 1, midY) == Black, isDefault);
        EXPECT_EQ(shot.at(r.x + r.w - 2, midY) == Black, isDefault);
        EXPECT_GT(CountInk(shot, {r.x + 3, r.y + 3, r.w - 6, r.h - 6}), 10) << "label drawn";
      } else if (item.windowClass == WC_BUTTON) {
        // A checked box: a tick inside a white square, the text beside it.
        EXPECT_GT(CountLike(shot, {r.x, r.y, r.h, r.h}, White), 10);
        EXPECT_GT(CountLike(shot, {r.x + 3, r.y + 3, r.h - 6, r.h - 6}, Black), 5) << "ticked";
        EXPECT_GT(CountInk(shot, {r.x + r.h + 4, r.y, r.w - r.h - 4, r.h}), 20) << "text drawn";
      } else if (item.windowClass == WC_ENTRYFIELD) {
        EXPECT_GT(CountLike(shot, r, White), r.w * r.h / 4) << "white field";
        EXPECT_GT(CountUnlike(shot, r, White), 20) << "its text shows";
        EXPECT_EQ(shot.at(r.x - 2, r.y + r.h / 2), Black) << "the ES_MARGIN border outside the field";
      }
    }
    kill(run.pid, SIGTERM);
    WaitExit(run.pid, 5s);
  }
}

// Message boxes -----------------------------------------------------------------

struct BoxCase {
  ULONG style;
  const char *name;
  std::uint32_t iconColour;
  int buttons;
};

constexpr BoxCase BoxCases[] = {
    {MB_OK | MB_INFORMATION, "information", RgbaPel(0, 0, 170), 1},
    {MB_OK | MB_WARNING, "warning", RgbaPel(255, 221, 0), 1},
    {MB_OK | MB_ERROR, "error", RgbaPel(204, 0, 0), 1},
    {MB_OKCANCEL | MB_QUERY, "query", RgbaPel(0, 128, 128), 2},
    {MB_OK, "plain", 0, 1},  // a title without a style: no icon
};

TEST(MessageBoxScreenshot, DrawsTheIconTheTextAndCentredButtonsOfEachStyle) {
  for (const BoxCase &c : BoxCases) {
    SCOPED_TRACE(c.name);
    VirtualScreen screen(1024, 768);
    ASSERT_TRUE(screen.ok());
    char style[16];
    std::snprintf(style, sizeof style, "%x", c.style);
    std::string title = std::string("Tervalo/2 - Installation ") + c.name;
    ShowcaseRun run = StartShowcase(screen,
                                    {"box", style,
                                     "Your 'C:\\CONFIG.SYS' file should be updated so that the library search "
                                     "path statement begins with a period and semicolon.  This makes it "
                                     "simpler to run REXX and HLLAPI programs with Tervalo/2.",
                                     title},
                                    title, std::string("box-") + c.name);
    ASSERT_NE(run.window, 0u) << ReadFile(run.err);
    Picture shot = GrabSettled(screen.display());
    Layout l = ParseOutput(ReadFile(run.out));
    ASSERT_GT(l.charWidth, 0);
    XWindowAttributes a;
    XGetWindowAttributes(screen.display(), run.window, &a);
    int fx = a.x, fy = a.y, fw = a.width, fh = a.height;
    SaveCrop(shot, fx, fy, fw, fh, std::string("box-") + c.name + ".png");
    // Centred on the screen.
    EXPECT_LE(std::abs(fx - (1024 - fw) / 2), 1);
    EXPECT_LE(std::abs(fy - (768 - fh) / 2), 1);

    int top = fy + l.border + l.titleBar;
    int margin = 2 * l.charWidth;
    const int icon = IconSide(l.charHeight);
    ScreenRect iconArea{fx + margin, top, icon, icon + 2 * margin};
    int iconPart = 0;
    if (c.iconColour) {
      EXPECT_GT(CountLike(shot, iconArea, c.iconColour), 150) << "the style's icon";
      iconPart = icon + margin;
    } else {
      // No icon: the text starts at the margin, and nothing is coloured.
      int coloured = 0;
      for (std::uint32_t p : shot.pels)
        if (PelRed(p) != PelGreen(p) || PelGreen(p) != PelBlue(p)) ++coloured;
      int title = 0;
      for (int y = fy; y < fy + l.border + l.titleBar; ++y)
        for (int x = fx; x < fx + fw; ++x)
          if (PelRed(shot.at(x, y)) != PelBlue(shot.at(x, y))) ++title;
      EXPECT_EQ(coloured, title) << "colour only in the title bar";
      EXPECT_GT(CountInk(shot, {fx + margin, top, l.charWidth * 2, fh / 2}), 10) << "text at the margin";
    }
    int buttonCy = l.charHeight * 7 / 4;
    int buttonsTop = fy + fh - margin - buttonCy;
    ScreenRect body{fx + margin + iconPart, top, fw - 2 * margin - iconPart, buttonsTop - top - margin};
    EXPECT_GT(CountInk(shot, body), 300) << "the text, wrapped over lines";
    // Text on more than one line: ink in the top and in the bottom half.
    EXPECT_GT(CountInk(shot, {body.x, body.y, body.w, body.h / 2}), 50);
    EXPECT_GT(CountInk(shot, {body.x, body.y + body.h / 2, body.w, body.h / 2}), 50);

    // The buttons' outlines on their middle row: centred as a group, the
    // first with the default's double outline.
    int row = buttonsTop + buttonCy / 2;
    int first = -1, last = -1;
    for (int x = fx + l.border; x < fx + fw - l.border; ++x)
      if (shot.at(x, row) == Black && shot.at(x, row - buttonCy / 2 + 3) == Black) {
        if (first < 0) first = x;
        last = x;
      }
    ASSERT_GE(first, 0) << "no button outline found";
    EXPECT_LE(std::abs((first - fx) - (fx + fw - 1 - last)), 2) << "buttons centred";
    EXPECT_EQ(shot.at(first + 1, row), Black) << "the first button is the default";
    kill(run.pid, SIGTERM);
    WaitExit(run.pid, 5s);
  }
}

// Real key presses ----------------------------------------------------------------

class DialogKeys : public testing::Test {
 protected:
  static void SetUpTestSuite() { screen_ = new VirtualScreen(800, 600); }
  static void TearDownTestSuite() {
    delete screen_;
    screen_ = nullptr;
  }
  static VirtualScreen *screen_;
};
VirtualScreen *DialogKeys::screen_ = nullptr;

struct KeyCase {
  ULONG dialog;
  std::vector<std::string> keys;
  unsigned command;        // the WM_COMMAND the dialog received, and its dismiss result
  std::string alsoPrinted; // a line the dialog procedure printed, or ""
};

TEST_F(DialogKeys, MeanWhatTheyMeanUnderPm) {
  const KeyCase cases[] = {
      {401, {"Return"}, 604, "field 501 7"},        // Enter in the field: the default button
      {401, {"Tab", "space"}, 604, ""},            // the tab order runs 501, 604, 605, 603, 602
      {401, {"Tab", "Tab", "space"}, 605, ""},
      {401, {"Tab", "Tab", "Tab", "Return"}, 603, ""},  // Enter on a focused push button presses it
      {401, {"Tab", "Tab", "Tab", "Tab", "space"}, 602, ""},
      {401, {"shift+Tab", "space"}, 602, ""},      // Back-Tab round the start
      // Back in the field its text is selected; End keeps it and Backspace
      // takes the last character, Delete before the start takes nothing.
      {401, {"Tab", "Tab", "Tab", "Tab", "Tab", "End", "BackSpace", "Return"}, 604, "field 501 6"},
      {401, {"Home", "Delete", "Right", "Delete", "Return"}, 604, "field 501 5"},
      {401, {"Tab", "Tab", "Tab", "Tab", "Tab", "a", "Return"}, 604, "field 501 1"},
      {401, {"Escape"}, DID_CANCEL, ""},
      {401, {"alt+o"}, 605, ""},                   // Alt+mnemonic
      {405, {"space", "Return"}, 601, "check 701 0"},  // Space toggles the focused box
      {405, {"Down", "space", "Return"}, 601, "check 702 0"},  // arrows within the group
      {405, {"Down", "Up", "space", "Return"}, 601, "check 701 0"},
      {405, {"Escape"}, DID_CANCEL, "check 701 1"},
  };
  ASSERT_TRUE(screen_->ok());
  const char *titles[] = {"Tervalo/2 - Installation", "Tervalo/2 - Installation Options"};
  int n = 0;
  for (const KeyCase &c : cases) {
    std::string keys;
    for (const std::string &k : c.keys) keys += k + " ";
    SCOPED_TRACE(std::to_string(c.dialog) + ": " + keys);
    ShowcaseRun run = StartShowcase(*screen_, {"dialog", std::to_string(c.dialog)},
                                    titles[c.dialog == 405], "keys" + std::to_string(n++));
    ASSERT_NE(run.window, 0u) << ReadFile(run.err);
    Press(*screen_, run.window, c.keys);
    EXPECT_EQ(WaitExit(run.pid, 10s), 0);
    Layout out = ParseOutput(ReadFile(run.out));
    EXPECT_TRUE(out.has("command " + std::to_string(c.command))) << ReadFile(run.out);
    EXPECT_TRUE(out.has("result " + std::to_string(c.command)));
    if (!c.alsoPrinted.empty()) {
      EXPECT_TRUE(out.has(c.alsoPrinted)) << ReadFile(run.out);
    }
    std::string trace = ReadFile(run.trace);
    EXPECT_NE(trace.find("dialog " + std::to_string(c.dialog) + " dismiss " + std::to_string(c.command) + "\n"),
              std::string::npos)
        << trace;
  }
}

TEST_F(DialogKeys, EntryFieldTakesAtMost198Characters) {
  ASSERT_TRUE(screen_->ok());
  ShowcaseRun run = StartShowcase(*screen_, {"dialog", "401"}, "Tervalo/2 - Installation", "limit");
  ASSERT_NE(run.window, 0u) << ReadFile(run.err);
  std::string display = "DISPLAY=" + screen_->name();
  ASSERT_EQ(WaitExit(Spawn({"xdotool", "windowfocus", "--sync", std::to_string(run.window)}, {display}), 10s), 0);
  // The field starts with its text selected: typing replaces it.
  std::string typed(230, 'x');
  ASSERT_EQ(WaitExit(Spawn({"xdotool", "type", "--delay", "4", typed}, {display}), 30s), 0);
  Press(*screen_, run.window, {"Return"});
  EXPECT_EQ(WaitExit(run.pid, 10s), 0);
  Layout out = ParseOutput(ReadFile(run.out));
  EXPECT_TRUE(out.has("field 501 198")) << ReadFile(run.out);
  EXPECT_TRUE(out.has("result 604"));
}

void Click(const VirtualScreen &screen, int x, int y) {
  std::string display = "DISPLAY=" + screen.name();
  ASSERT_EQ(WaitExit(Spawn({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "sleep", "0.1", "click", "1"},
                           {display}),
                     10s),
            0);
}

// The centre of control `id` on the screen.
bool ControlCentre(const Layout &l, int screenHeight, unsigned id, int *x, int *y) {
  for (const Layout::Child &k : l.children)
    if (k.id == id) {
      ScreenRect r = OnScreen(l, screenHeight, k.x, k.y, k.cx, k.cy);
      *x = r.x + r.w / 2;
      *y = r.y + r.h / 2;
      return true;
    }
  return false;
}

TEST(NestedModal, OwnerTakesNoInputWhileItsMessageBoxRuns) {
  VirtualScreen screen(1024, 768);
  ASSERT_TRUE(screen.ok());
  ShowcaseRun run = StartShowcase(screen, {"dialog", "402", "help"}, "Tervalo/2 - Installation", "nested");
  ASSERT_NE(run.window, 0u) << ReadFile(run.err);
  Layout l = ParseOutput(ReadFile(run.out));
  int installX = 0, installY = 0, cancelX = 0, cancelY = 0;
  ASSERT_TRUE(ControlCentre(l, 768, 604, &installX, &installY));
  ASSERT_TRUE(ControlCentre(l, 768, 603, &cancelX, &cancelY));

  Press(screen, run.window, {"alt+h"});
  Window box = WaitForWindow(screen.display(), "Tervalo/2 - Installation Information");
  ASSERT_NE(box, 0u);
  Picture shot = GrabSettled(screen.display());
  SaveCrop(shot, l.fx - 20, 768 - l.fy - l.fcy - 20, l.fcx + 40, l.fcy + 40, "nested-help-402.png");
  // The owner's title shows it inactive, the box's shows it active.
  int ownerTitleY = 768 - l.fy - l.fcy + l.border + 2;
  EXPECT_NE(shot.at(l.fx + l.fcx - l.border - 4, ownerTitleY), RgbaPel(0, 0, 128));
  XWindowAttributes a;
  XGetWindowAttributes(screen.display(), box, &a);
  EXPECT_EQ(shot.at(a.x + a.width - l.border - 4, a.y + l.border + 2), RgbaPel(0, 0, 128));

  // A click on the owner's Install button while the box is up does nothing.
  Click(screen, installX, installY);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(ParseOutput(ReadFile(run.out)).has("command 604")) << ReadFile(run.out);
  Press(screen, box, {"Return"});
  // Back in the owner a click on Cancel is a click again.
  std::this_thread::sleep_for(300ms);
  Click(screen, cancelX, cancelY);
  EXPECT_EQ(WaitExit(run.pid, 10s), 0);
  Layout out = ParseOutput(ReadFile(run.out));
  EXPECT_TRUE(out.has("help answered 1")) << ReadFile(run.out);
  EXPECT_FALSE(out.has("command 604"));
  EXPECT_TRUE(out.has("result 603"));
  EXPECT_NE(ReadFile(run.trace).find("OK OK\ndialog 402 dismiss 603\n"), std::string::npos) << ReadFile(run.trace);
}

TEST_F(DialogKeys, ClickInTheFieldPlacesTheCaretAndTabSelectsItsText) {
  struct Case {
    bool tabAwayFirst;  // else the click lands in the field that has the focus
    std::vector<std::string> keysAfterClick;
    const char *field;
  };
  const Case cases[] = {
      {true, {"X", "Return"}, "field 501 8"},  // the caret at the end: C:\TVL2X
      {true, {"Home", "X", "Return"}, "field 501 8"},
      {true, {"Tab", "Tab", "Tab", "Tab", "Tab", "X", "Return"}, "field 501 1"},  // back by Tab: all selected
      {false, {"X", "Return"}, "field 501 8"},
      {false, {"Tab", "Tab", "Tab", "Tab", "Tab", "X", "Return"}, "field 501 1"},
  };
  ASSERT_TRUE(screen_->ok());
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.field + std::to_string(n));
    ShowcaseRun run = StartShowcase(*screen_, {"dialog", "401"}, "Tervalo/2 - Installation", "click" + std::to_string(n++));
    ASSERT_NE(run.window, 0u) << ReadFile(run.err);
    Layout l = ParseOutput(ReadFile(run.out));
    int x = 0, y = 0;
    ASSERT_TRUE(ControlCentre(l, 600, 501, &x, &y));
    if (c.tabAwayFirst) Press(*screen_, run.window, {"Tab"});
    Click(*screen_, x + 80, y);            // right of the text's end
    Press(*screen_, run.window, c.keysAfterClick);
    EXPECT_EQ(WaitExit(run.pid, 10s), 0);
    EXPECT_TRUE(ParseOutput(ReadFile(run.out)).has(c.field)) << ReadFile(run.out);
  }
}

// The window manager's close button is a close request, as the task list's
// Close is: a dialog takes it as its Escape although its system menu lost
// Close; a message box takes it as Cancel.
TEST_F(DialogKeys, CloseButtonIsACloseRequest) {
  ASSERT_TRUE(screen_->ok());
  ShowcaseRun dialog = StartShowcase(*screen_, {"dialog", "401"}, "Tervalo/2 - Installation", "close401");
  ASSERT_NE(dialog.window, 0u) << ReadFile(dialog.err);
  SendCloseRequest(screen_->display(), dialog.window);
  EXPECT_EQ(WaitExit(dialog.pid, 10s), 0);
  EXPECT_TRUE(ParseOutput(ReadFile(dialog.out)).has("command 2")) << ReadFile(dialog.out);
  EXPECT_TRUE(ParseOutput(ReadFile(dialog.out)).has("result 2")) << ReadFile(dialog.out);

  ShowcaseRun box = StartShowcase(*screen_, {"box", "11", "Create the icon?", "Question"}, "Question", "closebox");
  ASSERT_NE(box.window, 0u) << ReadFile(box.err);
  SendCloseRequest(screen_->display(), box.window);
  EXPECT_EQ(WaitExit(box.pid, 10s), 0);
  EXPECT_TRUE(ParseOutput(ReadFile(box.out)).has("result 2")) << ReadFile(box.out);
  EXPECT_NE(ReadFile(box.trace).find("box \"Question\" \"Create the icon?\" OK/Cancel Cancel\n"), std::string::npos)
      << ReadFile(box.trace);
}

// The system's keys in the real window: Shift+Esc, Alt+Space and F10 open
// the system menu (drawn below the title bar's button), Ctrl+Esc is the
// system's; none of them is the dialog's Escape. Move moves the X window
// with the arrows; Enter keeps, Escape goes back. Keys typed while the menu
// is open never reach the entry field.
struct SystemKeyCase {
  const char *name;
  std::vector<std::string> keys;  // before the last Return, which presses Install
  int stepsRight, stepsUp;        // the frame's move, in character boxes across and half boxes up
};

TEST_F(DialogKeys, SystemKeysOpenTheMenuAndMoveTheWindow) {
  const SystemKeyCase cases[] = {
      {"ShiftEscapeThenEscape", {"shift+Escape", "Escape"}, 0, 0},
      {"CtrlEscape", {"ctrl+Escape"}, 0, 0},
      {"F10LetterEscape", {"F10", "x", "Escape"}, 0, 0},
      {"AltSpaceMoveLeftUp", {"alt+space", "Return", "Left", "Left", "Up", "Return"}, -2, 1},
      {"ShiftEscapeMoveEscapeGoesBack", {"shift+Escape", "Return", "Right", "Down", "Escape"}, 0, 0},
      {"AltF7MoveRight", {"alt+F7", "Right", "Return"}, 1, 0},
  };
  ASSERT_TRUE(screen_->ok());
  int n = 0;
  for (const SystemKeyCase &c : cases) {
    SCOPED_TRACE(c.name);
    ShowcaseRun run = StartShowcase(*screen_, {"dialog", "401"}, "Tervalo/2 - Installation",
                                    "syskeys" + std::to_string(n++));
    ASSERT_NE(run.window, 0u) << ReadFile(run.err);
    Layout l = ParseOutput(ReadFile(run.out));
    int before = 0, beforeY = 0, after = 0, afterY = 0;
    Window child;
    XTranslateCoordinates(screen_->display(), run.window, DefaultRootWindow(screen_->display()), 0, 0, &before,
                          &beforeY, &child);
    Press(*screen_, run.window, c.keys);
    std::this_thread::sleep_for(300ms);
    XTranslateCoordinates(screen_->display(), run.window, DefaultRootWindow(screen_->display()), 0, 0, &after,
                          &afterY, &child);
    EXPECT_EQ(after - before, c.stepsRight * l.charWidth) << "the X window follows the frame";
    EXPECT_EQ(beforeY - afterY, c.stepsUp * (l.charHeight / 2));
    int status = 0;
    EXPECT_EQ(waitpid(run.pid, &status, WNOHANG), 0) << "a system key ended the dialog";
    PressMore(*screen_, {"Return"});
    EXPECT_EQ(WaitExit(run.pid, 10s), 0);
    Layout out = ParseOutput(ReadFile(run.out));
    EXPECT_TRUE(out.has("command 604")) << ReadFile(run.out);
    EXPECT_TRUE(out.has("field 501 7")) << "the field kept C:\\TVL2: " << ReadFile(run.out);
    EXPECT_TRUE(out.has("at " + std::to_string(l.fx + c.stepsRight * l.charWidth) + " " +
                        std::to_string(l.fy + c.stepsUp * (l.charHeight / 2))))
        << ReadFile(run.out);
  }
}

// The menu as the mouse reaches it: the title bar's button opens it, drawn
// below the button with its one item, Move, highlighted; a click on Move
// starts the keyboard move.
TEST_F(DialogKeys, SystemMenuButtonOpensTheMenuAndMoveIsClicked) {
  ASSERT_TRUE(screen_->ok());
  ShowcaseRun run = StartShowcase(*screen_, {"dialog", "401"}, "Tervalo/2 - Installation", "sysmenu-mouse");
  ASSERT_NE(run.window, 0u) << ReadFile(run.err);
  Layout l = ParseOutput(ReadFile(run.out));
  int top = 600 - l.fy - l.fcy;
  Click(*screen_, l.fx + l.border + l.titleBar / 2, top + l.border + l.titleBar / 2);
  Picture shot = GrabSettled(screen_->display());
  SaveCrop(shot, l.fx, top, l.fcx, l.fcy, "system-menu-401.png");
  // The highlighted row: navy, at the client's top left, one row high.
  int rowTop = top + l.border + l.titleBar + 2;
  ScreenRect row{l.fx + l.border + 2, rowTop, 4 * l.charWidth, l.charHeight};
  EXPECT_GT(CountLike(shot, row, RgbaPel(0, 0, 128)), row.w * row.h / 2) << "Move highlighted";
  EXPECT_EQ(CountLike(shot, {row.x, rowTop + l.charHeight + 4, row.w, l.charHeight}, RgbaPel(0, 0, 128)), 0)
      << "one item only";
  Click(*screen_, row.x + row.w / 2, row.y + row.h / 2);
  std::this_thread::sleep_for(200ms);
  PressMore(*screen_, {"Right", "Right", "Return", "Return"});
  EXPECT_EQ(WaitExit(run.pid, 10s), 0);
  Layout out = ParseOutput(ReadFile(run.out));
  EXPECT_TRUE(out.has("command 604")) << ReadFile(run.out);
  EXPECT_TRUE(out.has("at " + std::to_string(l.fx + 2 * l.charWidth) + " " + std::to_string(l.fy)))
      << ReadFile(run.out);
}

TEST_F(DialogKeys, PostsFromAnotherThreadWakeTheLoopInOrder) {
  ASSERT_TRUE(screen_->ok());
  // The dialog may come and go before its window could be seen; what the
  // dialog procedure received tells.
  ShowcaseRun run;
  run.out = TempPath("posts.out");
  run.err = TempPath("posts.err");
  run.pid = Spawn({GUI_SHOWCASE, "posts", "5000"}, {"DISPLAY=" + screen_->name(), "OS2_UI=gui"}, run.out, run.err);
  EXPECT_EQ(WaitExit(run.pid, 60s), 0) << ReadFile(run.err);
  Layout out = ParseOutput(ReadFile(run.out));
  EXPECT_TRUE(out.has("posts 5000 1")) << ReadFile(run.out);
  EXPECT_TRUE(out.has("result 1"));
}

// Under a window manager its decorations stand in for PM's border and title
// bar: the X window holds the client part of the frame only, where the
// frame's pels put it, and the picture is whole below the manager's title.
// Runs where twm is installed (any ICCCM manager would do).
TEST(WindowManagerFrame, ManagerDecorationsReplaceTheDrawnFrame) {
  if (access("/usr/bin/twm", X_OK) != 0) GTEST_SKIP() << "twm is not installed";
  VirtualScreen screen(1024, 768);
  ASSERT_TRUE(screen.ok());
  pid_t wm = Spawn({"/usr/bin/twm"}, {"DISPLAY=" + screen.name()}, "/dev/null");
  ASSERT_TRUE(WaitForWindowManager(screen.display())) << "twm did not start";
  ShowcaseRun run = StartShowcase(screen, {"dialog", "402"}, "Tervalo/2 - Installation", "wm402");
  ASSERT_NE(run.window, 0u) << ReadFile(run.err);
  Picture shot = GrabSettled(screen.display());
  Layout l = ParseOutput(ReadFile(run.out));
  EXPECT_EQ(l.own, 0) << "the manager was not seen";
  Window client = run.window;  // reparented by the manager; the titled one is ours
  int cx = 0, cy = 0;
  Window child;
  XTranslateCoordinates(screen.display(), client, DefaultRootWindow(screen.display()), 0, 0, &cx, &cy, &child);
  XWindowAttributes a;
  XGetWindowAttributes(screen.display(), client, &a);
  EXPECT_EQ(a.width, l.fcx - 2 * l.border);
  EXPECT_EQ(a.height, l.fcy - 2 * l.border - l.titleBar);
  SaveCrop(shot, cx - 8, cy - 30, a.width + 16, a.height + 38, "dialog-402-window-manager.png");
  // Frame pels in the client window: x - border, y - border from its bottom.
  for (const Layout::Child &k : l.children) {
    if (k.windowClass != (WC_STATIC & 0xFFFF) || (k.style & 0x3F) != SS_BITMAP) continue;
    const BinaryResource *res = FindBitmapResource(202);
    ASSERT_NE(res, nullptr);
    RgbaPicture pic;
    ASSERT_TRUE(ReadOs2Bitmap(std::span<const std::uint8_t>(res->data, res->size), &pic));
    int left = cx + k.x - l.border;
    int top = cy + a.height - (k.y - l.border) - pic.height;
    EXPECT_GE(top, cy) << "the whole picture under the manager's title";
    int wrong = 0;
    for (int y = 0; y < pic.height; ++y)
      for (int x = 0; x < pic.width; ++x)
        if (shot.at(left + x, top + y) != (pic.pels[y * pic.width + x] | 0xFF000000u)) ++wrong;
    EXPECT_EQ(wrong, 0);
  }
  Press(screen, client, {"Escape"});
  EXPECT_EQ(WaitExit(run.pid, 10s), 0);
  EXPECT_TRUE(ParseOutput(ReadFile(run.out)).has("result 2"));
  kill(wm, SIGTERM);
  WaitExit(wm, 5s);
}

// Two programs on one display without a window manager: only the frame whose
// window has the keyboard shows an active title bar, and typing goes to it;
// a click activates the other.
TEST(TwoPrograms, OnlyTheOneTypingGoesToShowsActive) {
  VirtualScreen screen(1024, 768);
  ASSERT_TRUE(screen.ok());
  ShowcaseRun first = StartShowcase(screen, {"dialog", "401"}, "Tervalo/2 - Installation", "two-first");
  ASSERT_NE(first.window, 0u) << ReadFile(first.err);
  ShowcaseRun second = StartShowcase(screen, {"dialog", "404"}, "Tervalo/2 - Installation Error", "two-second");
  ASSERT_NE(second.window, 0u) << ReadFile(second.err);
  Layout a = ParseOutput(ReadFile(first.out)), b = ParseOutput(ReadFile(second.out));
  ASSERT_GT(a.titleBar, 0);
  auto topOf = [](const Layout &l) { return 768 - l.fy - l.fcy; };
  // A pel of the first one's title bar that the second does not cover.
  int titleY = topOf(a) + a.border + a.titleBar / 2, titleX = -1;
  for (int x = a.fx + a.border + a.titleBar + 2; x < a.fx + a.fcx - a.border; ++x) {
    bool covered = x >= b.fx && x < b.fx + b.fcx && titleY >= topOf(b) && titleY < topOf(b) + b.fcy;
    if (!covered) {
      titleX = x;
      break;
    }
  }
  ASSERT_GE(titleX, 0) << "the second frame covers the first one's title bar";
  constexpr std::uint32_t Navy = RgbaPel(0, 0, 128);
  auto titleColour = [&](const Picture &p, const Layout &l, int x) {
    return p.at(x, topOf(l) + l.border + 2);
  };
  Picture shot = GrabSettled(screen.display());
  SaveCrop(shot, 0, 0, 1024, 768, "two-programs.png");
  EXPECT_EQ(titleColour(shot, b, b.fx + b.fcx - b.border - 4), Navy) << "the newer one has the keyboard";
  EXPECT_NE(titleColour(shot, a, titleX), Navy) << "both title bars show active";

  // Typing goes to the one drawn active.
  std::string display = "DISPLAY=" + screen.name();
  ASSERT_EQ(WaitExit(Spawn({"xdotool", "key", "Escape"}, {display}), 10s), 0);
  EXPECT_EQ(WaitExit(second.pid, 10s), 0);
  EXPECT_TRUE(ParseOutput(ReadFile(second.out)).has("command 2")) << ReadFile(second.out);
  int status = 0;
  EXPECT_EQ(waitpid(first.pid, &status, WNOHANG), 0) << "the key reached the other program";

  // A click on the first one makes it the active one, and typing follows.
  Click(screen, titleX, titleY);
  shot = GrabSettled(screen.display());
  EXPECT_EQ(titleColour(shot, a, titleX), Navy);
  ASSERT_EQ(WaitExit(Spawn({"xdotool", "key", "Escape"}, {display}), 10s), 0);
  EXPECT_EQ(WaitExit(first.pid, 10s), 0);
  EXPECT_TRUE(ParseOutput(ReadFile(first.out)).has("command 2")) << ReadFile(first.out);
}

// A message box shows its title whether the manager decorates it or not.
// twm's own defaults leave transient windows (boxes owned by a dialog, the
// options dialog) without a title bar; Debian's twmrc decorates them. Left
// undecorated, the box draws PM's border and title bar itself; decorated,
// it leaves the title to the manager, once.
TEST(WindowManagerFrame, MessageBoxShowsItsTitleEitherWay) {
  if (access("/usr/bin/twm", X_OK) != 0) GTEST_SKIP() << "twm is not installed";
  struct Case {
    const char *name;
    bool decorateTransients;
  };
  for (const Case c : {Case{"twm-defaults", false}, Case{"decorated-transients", true}}) {
    SCOPED_TRACE(c.name);
    VirtualScreen screen(1024, 768);
    ASSERT_TRUE(screen.ok());
    std::string rc = TempPath(std::string(c.name) + ".twmrc");
    {
      std::ofstream out(rc);
      out << "NoGrabServer\n" << (c.decorateTransients ? "DecorateTransients\n" : "");
    }
    pid_t wm = Spawn({"/usr/bin/twm", "-f", rc}, {"DISPLAY=" + screen.name()}, "/dev/null");
    ASSERT_TRUE(WaitForWindowManager(screen.display())) << "twm did not start";
    ShowcaseRun run = StartShowcase(screen, {"dialog", "402", "help"}, "Tervalo/2 - Installation",
                                    std::string("wmbox-") + c.name);
    ASSERT_NE(run.window, 0u) << ReadFile(run.err);
    Layout l = ParseOutput(ReadFile(run.out));
    EXPECT_EQ(l.own, 0) << "the manager was not seen";
    Press(screen, run.window, {"alt+h"});
    Window box = WaitForWindow(screen.display(), "Tervalo/2 - Installation Information");
    ASSERT_NE(box, 0u);
    Picture shot = GrabSettled(screen.display());
    Display *d = screen.display();
    Window root = DefaultRootWindow(d);
    int bx = 0, by = 0;
    Window child;
    XTranslateCoordinates(d, box, root, 0, 0, &bx, &by, &child);
    XWindowAttributes a;
    XGetWindowAttributes(d, box, &a);
    SaveCrop(shot, bx - 10, by - 30, a.width + 20, a.height + 40, std::string("box-under-") + c.name + ".png");
    // PM's title bar in the window's top rows: navy or inactive grey, with
    // the title's text in it.
    ScreenRect band{bx + l.border + l.titleBar + 2, by + l.border + 1, a.width - 2 * l.border - l.titleBar - 4,
                    l.titleBar - 2};
    int titleColoured = CountLike(shot, band, RgbaPel(0, 0, 128)) + CountLike(shot, band, RgbaPel(170, 170, 170));
    int text = CountLike(shot, band, RgbaPel(255, 255, 255)) + CountLike(shot, band, RgbaPel(64, 64, 64));
    if (c.decorateTransients) {
      EXPECT_LT(titleColoured, band.w * band.h / 4) << "a second title bar under the manager's";
    } else {
      EXPECT_GT(titleColoured, band.w * band.h / 2) << "no title bar on the box";
      EXPECT_GT(text, 30) << "the title's text";
    }
    Press(screen, box, {"Return"});
    std::this_thread::sleep_for(300ms);
    kill(run.pid, SIGTERM);
    WaitExit(run.pid, 5s);
    kill(wm, SIGTERM);
    WaitExit(wm, 5s);
  }
}

// The screen's resolution: Xft.dpi (set with xrdb, as desktops do), else
// the screen's physical size, gives one scale factor by which the font, the
// character box, the title bar, the border, the lines, the check boxes, the
// message box icons and the pictures all grow; dialogs keep their templates'
// proportions. Each case on a screen of its own, measured on its screenshot
// against the 96-dpi one of the same logical size.
TEST(Resolution, ScalesTheDialogsTheirFontsAndPictures) {
  struct Case {
    const char *name;
    int width, height;
    std::vector<std::string> serverArgs;  // Xvfb's -dpi gives the physical size
    const char *xftDpi;                   // "" for no resource
    double scale;
  };
  const Case cases[] = {
      {"96-dpi", 1024, 768, {"-dpi", "96"}, "", 1.0},
      {"xft-120", 1280, 960, {"-dpi", "96"}, "120", 1.25},
      {"xft-144", 1536, 1152, {"-dpi", "96"}, "144", 1.5},
      {"xft-192", 2048, 1536, {"-dpi", "96"}, "192", 2.0},
      {"physical-192", 2048, 1536, {"-dpi", "192"}, "", 2.0},
      {"xft-72-keeps-96", 1024, 768, {"-dpi", "96"}, "72", 1.0},
  };
  const BinaryResource *res = FindBitmapResource(202);
  ASSERT_NE(res, nullptr);
  RgbaPicture pic;
  ASSERT_TRUE(ReadOs2Bitmap(std::span<const std::uint8_t>(res->data, res->size), &pic));
  Layout base;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    VirtualScreen screen(c.width, c.height, c.serverArgs);
    ASSERT_TRUE(screen.ok());
    if (*c.xftDpi) {
      std::string rc = TempPath(std::string(c.name) + ".Xresources");
      {
        std::ofstream out(rc);
        out << "Xft.dpi: " << c.xftDpi << "\n";
      }
      ASSERT_EQ(WaitExit(Spawn({"xrdb", "-merge", rc}, {"DISPLAY=" + screen.name()}), 10s), 0);
    }
    ShowcaseRun run = StartShowcase(screen, {"dialog", "402"}, "Tervalo/2 - Installation",
                                    std::string("dpi-") + c.name);
    ASSERT_NE(run.window, 0u) << ReadFile(run.err);
    Picture shot = GrabSettled(screen.display());
    Layout l = ParseOutput(ReadFile(run.out));
    ASSERT_GT(l.charWidth, 0);
    SaveCrop(shot, l.fx, c.height - l.fy - l.fcy, l.fcx, l.fcy, std::string("dialog-402-") + c.name + ".png");
    if (base.charWidth == 0) base = l;
    EXPECT_EQ(l.scalePermille, std::lround(c.scale * 1000));
    // The box and the font grow by the scale; width and height together.
    EXPECT_EQ(l.charWidth, std::lround(base.charWidth * c.scale));
    EXPECT_EQ(l.charHeight, std::lround(base.charHeight * c.scale));
    EXPECT_EQ(l.fontSize, std::lround(base.fontSize * c.scale));
    EXPECT_EQ(l.titleBar, std::lround(base.titleBar * c.scale));
    EXPECT_EQ(l.border, std::lround(base.border * c.scale));
    // The frame and every control keep the template's proportions, but for
    // the character box's rounding to whole pels (27.5 -> 28 at 1.25).
    const double offX = std::abs(l.charWidth - base.charWidth * c.scale) / (base.charWidth * c.scale);
    const double offY = std::abs(l.charHeight - base.charHeight * c.scale) / (base.charHeight * c.scale);
    EXPECT_NEAR(l.fcx, base.fcx * c.scale, 1 + c.scale + base.fcx * c.scale * offX);
    EXPECT_NEAR(l.fcy, base.fcy * c.scale, 1 + c.scale + base.fcy * c.scale * offY);
    ASSERT_EQ(l.children.size(), base.children.size());
    for (std::size_t i = 0; i < l.children.size(); ++i) {
      EXPECT_NEAR(l.children[i].x, base.children[i].x * c.scale, 1 + c.scale + base.children[i].x * c.scale * offX)
          << "item " << i;
      EXPECT_NEAR(l.children[i].cy, base.children[i].cy * c.scale, 1 + c.scale + base.children[i].cy * c.scale * offY)
          << "item " << i;
    }
    // The picture at the scale (200 x 256 pels -> 300 x 384 at 1.5), from
    // the control's lower left corner as at 96 dpi, each screen pel the box
    // filter's mean of the picture's pels it covers: the pels of a whole
    // factor's squares, blended edges at 1.25 and 1.5.
    const int pw = ScaledPictureSize(pic.width, c.scale), ph = ScaledPictureSize(pic.height, c.scale);
    std::vector<unsigned char> expected(static_cast<std::size_t>(pw) * ph * 3);
    ResamplePicture(pic.pels.data(), pic.width, pic.height, pw, ph, expected.data());
    for (const Layout::Child &k : l.children) {
      if (k.windowClass != (WC_STATIC & 0xFFFF) || (k.style & 0x3F) != SS_BITMAP) continue;
      ScreenRect r = OnScreen(l, c.height, k.x, k.y, k.cx, k.cy);
      const int top = r.y + r.h - ph;
      const int clientTop = c.height - l.fy - l.fcy + l.border + l.titleBar;
      int wrong = 0, seen = 0;
      std::map<std::uint32_t, int> colours;
      for (int y = 0; y < ph; ++y) {
        if (top + y < clientTop) continue;
        for (int x = 0; x < pw; ++x) {
          ++seen;
          const unsigned char *e = &expected[(static_cast<std::size_t>(y) * pw + x) * 3];
          const std::uint32_t p = shot.at(r.x + x, top + y);
          ++colours[p];
          if (p != (RgbaPel(e[0], e[1], e[2]))) ++wrong;
        }
      }
      EXPECT_GT(seen, pw * ph * 9 / 10) << "most of the picture is in view";
      EXPECT_EQ(wrong, 0) << "the picture is not resampled to " << pw << " x " << ph;
      // Measured on the screen: the picture ends where its scaled width
      // does (the frame's grey right of it), and it reaches the frame's
      // right part as the template puts it: no more than a border and a
      // few pels of grey beside it.
      const int row = top + ph - 2;
      EXPECT_NE(shot.at(r.x + pw - 1, row), Background);
      EXPECT_EQ(shot.at(r.x + pw, row), Background) << "the picture is wider than " << pw;
      const int frameRight = l.fx + l.fcx;
      EXPECT_LE(frameRight - (r.x + pw), l.border + 6 * c.scale + 2) << "grey right of the picture";
      EXPECT_GE(frameRight - (r.x + pw), l.border) << "the picture runs into the frame";
      if (c.scale == std::floor(c.scale)) {
        EXPECT_LE(colours.size(), 16u) << "a whole factor makes no colour of its own";
      } else {
        EXPECT_GT(colours.size(), 16u) << "the edges between pels are blended";
      }
    }
    Press(screen, run.window, {"Escape"});
    EXPECT_EQ(WaitExit(run.pid, 10s), 0);

    // A message box's icon grows with the character box, drawn at its size:
    // the disc's extent on the screen is the icon's side.
    ShowcaseRun box = StartShowcase(screen, {"box", "30", "Installation was successful.", "Information"},
                                    "Information", std::string("dpi-box-") + c.name);
    ASSERT_NE(box.window, 0u) << ReadFile(box.err);
    Picture boxShot = GrabSettled(screen.display());
    XWindowAttributes a;
    XGetWindowAttributes(screen.display(), box.window, &a);
    SaveCrop(boxShot, a.x, a.y, a.width, a.height, std::string("box-information-") + c.name + ".png");
    int left = a.x + a.width, right = -1, upper = a.y + a.height, lower = -1;
    for (int y = a.y; y < a.y + a.height; ++y)
      for (int x = a.x; x < a.x + a.width; ++x)
        if (boxShot.at(x, y) == RgbaPel(0, 0, 170)) {
          left = std::min(left, x);
          right = std::max(right, x);
          upper = std::min(upper, y);
          lower = std::max(lower, y);
        }
    const int side = IconSide(l.charHeight);
    EXPECT_NEAR(right - left + 1, side, 2) << "the icon's disc";
    EXPECT_NEAR(lower - upper + 1, side, 2) << "the icon's disc";
    EXPECT_NEAR(side, IconSide(base.charHeight) * c.scale, 2 + c.scale);
    Press(screen, box.window, {"Return"});
    EXPECT_EQ(WaitExit(box.pid, 10s), 0);

    // The options dialog's check boxes: the frame's line, the tick and the
    // gap to the label grow with the scale (one, two and six pels at 96 dpi).
    ShowcaseRun options = StartShowcase(screen, {"dialog", "405"}, "Tervalo/2 - Installation Options",
                                        std::string("dpi-options-") + c.name);
    ASSERT_NE(options.window, 0u) << ReadFile(options.err);
    Picture optionsShot = GrabSettled(screen.display());
    Layout o = ParseOutput(ReadFile(options.out));
    SaveCrop(optionsShot, o.fx, c.height - o.fy - o.fcy, o.fcx, o.fcy,
             std::string("dialog-405-") + c.name + ".png");
    const int line = std::max(1, static_cast<int>(std::lround(c.scale)));
    int checked = 0, gap = 0;
    for (const Layout::Child &k : o.children) {
      if (k.windowClass != (WC_BUTTON & 0xFFFF) || (k.style & BS_PRIMARYSTYLES) == BS_PUSHBUTTON) continue;
      ++checked;
      ScreenRect r = OnScreen(o, c.height, k.x, k.y, k.cx, k.cy);
      // The box: its bevel's dark left line runs down column r.x.
      int top = -1, box = 0;
      for (int y = r.y; y < r.y + r.h; ++y)
        if (optionsShot.at(r.x, y) == RgbaPel(128, 128, 128)) {
          if (top < 0) top = y;
          ++box;
        }
      ASSERT_GT(box, 0);
      EXPECT_NEAR(box, std::min(r.h, static_cast<int>(std::lround(18 * c.scale))) - 2 * line, 2 * c.scale)
          << "the box grows with the font";
      // Across a row of the box's upper quarter (the tick keeps to the
      // lower half and the right): the bevel's line, the black frame, white.
      const int row = top + box / 4;
      int x = r.x, dark = 0, frame = 0;
      while (x < r.x + box && optionsShot.at(x, row) == RgbaPel(128, 128, 128)) ++x, ++dark;
      while (x < r.x + box && optionsShot.at(x, row) == Black) ++x, ++frame;
      EXPECT_EQ(dark, line) << "the box's bevel";
      EXPECT_EQ(frame, line) << "the box's frame";
      EXPECT_EQ(optionsShot.at(x, row), White);
      // The gap from the box to the label's first ink.
      const int edge = r.x + box - 1;
      int ink = edge + 1;
      while (ink < r.x + r.w && CountInk(optionsShot, {ink, r.y, 1, r.h}) == 0) ++ink;
      // (The focused one's dotted rectangle stands nearer; the widest gap
      // is the label's own.)
      gap = std::max(gap, ink - edge - 1);
      // The tick inside the frame: two pels thick at 96 dpi, so its black
      // pels grow with the square of the scale.
      const int tick = CountLike(optionsShot, {r.x + 2 * line, top + 2 * line, box - 4 * line, box - 4 * line}, Black);
      const int tickLine = std::max(1, static_cast<int>(std::lround(2 * c.scale)));
      EXPECT_GT(tick, box * tickLine * 3 / 4) << "the tick's line grows";
    }
    EXPECT_GE(gap, std::lround(6 * c.scale)) << "the label stands off the box";
    EXPECT_LE(gap, std::lround(6 * c.scale) + 3 * line) << "the label stands off the box";
    EXPECT_EQ(checked, 5);
    Press(screen, options.window, {"Escape"});
    EXPECT_EQ(WaitExit(options.pid, 10s), 0);

    // The progress and the error dialog: the line each starts with stands
    // below the title bar, its ink clear of the bar's line.
    for (const char *id : {"403", "404"}) {
      SCOPED_TRACE(std::string("dialog ") + id);
      const char *title = id[2] == '3' ? "Installing Tervalo/2..." : "Tervalo/2 - Installation Error";
      ShowcaseRun small = StartShowcase(screen, {"dialog", id}, title, std::string("dpi-") + id + "-" + c.name);
      ASSERT_NE(small.window, 0u) << ReadFile(small.err);
      Picture smallShot = GrabSettled(screen.display());
      Layout d = ParseOutput(ReadFile(small.out));
      SaveCrop(smallShot, d.fx, c.height - d.fy - d.fcy, d.fcx, d.fcy,
               std::string("dialog-") + id + "-" + c.name + ".png");
      const int clientTop = c.height - d.fy - d.fcy + d.border + d.titleBar;
      int upper = 0;
      for (const Layout::Child &k : d.children) {
        EXPECT_GE(d.fcy - (k.y + k.cy), d.border + d.titleBar) << "control " << k.id << " under the title bar";
        if (k.windowClass != (WC_STATIC & 0xFFFF) || k.y + k.cy <= upper) continue;
        upper = k.y + k.cy;
        ScreenRect r = OnScreen(d, c.height, k.x, k.y, k.cx, k.cy);
        EXPECT_EQ(CountInk(smallShot, {r.x, clientTop, r.w, std::max(1, static_cast<int>(std::lround(2 * c.scale)))}), 0)
            << "text against the title bar's line";
        EXPECT_GT(CountInk(smallShot, r), 20) << "the line's text";
      }
      EXPECT_GT(upper, 0);
      kill(small.pid, SIGTERM);
      WaitExit(small.pid, 5s);
    }
  }
}

// DosBeep through the X bell: no X error, the trace line, and the call lasts
// its length whatever the server does with the sound.
TEST(Beep, RingsTheBellAndLastsItsLength) {
  VirtualScreen screen(800, 600);
  ASSERT_TRUE(screen.ok());
  std::string out = TempPath("beep.out"), err = TempPath("beep.err"), trace = TempPath("beep.trace");
  pid_t pid = Spawn({GUI_SHOWCASE, "beep", "1800", "120"},
                    {"DISPLAY=" + screen.name(), "OS2_UI=gui", "OS2_TRACE=" + trace}, out, err);
  EXPECT_EQ(WaitExit(pid, 10s), 0);
  EXPECT_EQ(ReadFile(err), "");
  EXPECT_NE(ReadFile(trace).find("beep 1800 120\n"), std::string::npos) << ReadFile(trace);
  int took = -1;
  for (const std::string &line : ParseOutput(ReadFile(out)).lines) std::sscanf(line.c_str(), "beep took %d", &took);
  EXPECT_GE(took, 120);
}

// An X request about a window that is gone is an answer, not the end: the
// pointer walk and the frames meet other clients' windows that vanish
// between two requests.
TEST(XErrors, ARequestAboutAVanishedWindowLeavesTheProgramRunning) {
  VirtualScreen screen(800, 600);
  ASSERT_TRUE(screen.ok());
  std::string out = TempPath("xerror.out"), err = TempPath("xerror.err");
  pid_t pid = Spawn({GUI_SHOWCASE, "xerror", "3"}, {"DISPLAY=" + screen.name(), "OS2_UI=gui"}, out, err);
  EXPECT_EQ(WaitExit(pid, 10s), 0) << ReadFile(err);
  EXPECT_TRUE(ParseOutput(ReadFile(out)).has("result 3")) << ReadFile(out) << ReadFile(err);
}

// Choosing the backend --------------------------------------------------------------

TEST(BackendChoice, WithoutDisplayRunsUnattendedUnlessGuiIsAsked) {
  struct Case {
    const char *ui;   // OS2_UI, "" for unset
    int exitCode;
    const char *outputLine;
  };
  const Case cases[] = {
      {"", 0, "result 2"},  // none: the dialog gets a close request
      {"gui", 1, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("OS2_UI=") + c.ui);
    std::string out = TempPath("nodisplay.out"), err = TempPath("nodisplay.err");
    std::vector<std::string> env{"DISPLAY=:9999", std::string("OS2_UI=") + c.ui};
    pid_t pid = Spawn({GUI_SHOWCASE, "dialog", "401"}, env, out, err);
    EXPECT_EQ(WaitExit(pid, 20s), c.exitCode);
    if (c.outputLine) {
      EXPECT_TRUE(ParseOutput(ReadFile(out)).has(c.outputLine)) << ReadFile(out);
      EXPECT_EQ(ReadFile(err), "");
    } else {
      EXPECT_NE(ReadFile(err).find("cannot open the X display \":9999\""), std::string::npos) << ReadFile(err);
    }
  }
}

}  // namespace
