// The frames on the desktop's accessibility bus: an ATK object for the
// application, one for each frame (a dialog, or an alert for a message box)
// and one for each of its controls, handed to the AT-SPI bridge, which
// answers the screen reader's questions on the bus by asking them.
//
// The objects keep nothing of PM's: each question is answered from the
// core's window tree (PmQueryView, PmQueryChildren, PmQueryActiveFrame, the
// entry fields' carets), so what the bus reads is what the window shows.
// What they keep is what the bus was last told (a text, the states), so
// that A11yNoteChanges, after each turn, sends exactly the changes as
// events. An action from the bus (a button pressed, a check box toggled,
// an entry field's text set) is queued as the same input the mouse and the
// keyboard queue, and reaches the core in the next turn of GuiWait, as a
// click would; the bridge never runs a dialog procedure itself.
//
// The role of each window:
//   frame made by WinMessageBox        ATK_ROLE_ALERT
//   any other frame                    ATK_ROLE_DIALOG
//   push button                        ATK_ROLE_PUSH_BUTTON   (action "press")
//   check box                          ATK_ROLE_CHECK_BOX     (action "toggle")
//   radio button                       ATK_ROLE_RADIO_BUTTON  (action "press")
//   entry field                        ATK_ROLE_ENTRY         (text, editable text)
//   text a working frame sets          ATK_ROLE_STATUSBAR     (text; the progress line)
//   other text                         ATK_ROLE_LABEL         (text)
//   group box                          ATK_ROLE_PANEL
//   picture                            ATK_ROLE_IMAGE
//   message box icon                   ATK_ROLE_ICON
// Names are the texts without the '~' marks; an entry field is named by
// the text before it in the template ("Install to -->"), which is also its
// LABELLED_BY relation. All of ATK runs on the main thread, in the calls
// from gui_backend.cc, frames.cc and input.cc.
#define ATK_DISABLE_DEPRECATION_WARNINGS  // the focus tracker, which the bridge still follows
#include <atk-bridge.h>
#include <atk/atk.h>
#include <glib-object.h>
#include <glib.h>

#include <FL/Fl.H>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "os2/crt/crt.h"
#include "os2/crt/dynlib.h"
#include "os2/dos/codepage.h"
#include "os2/pm/gui/a11y.h"
#include "os2/pm/gui/fltk.h"

// The GLib, GObject, ATK and AT-SPI bridge libraries (the generated
// accessibility_libraries).
extern DynamicLibraries AccessibilityLibraries;

namespace {

// ---------------------------------------------------------------------------
// The objects and what each last told the bus.
// ---------------------------------------------------------------------------

enum class Kind { Plain, Frame, Button, Label, Entry };

struct PmAccessible {
  AtkObject parent;
  int node;  // index into Nodes, -1 once the window is gone
};
struct PmAccessibleClass {
  AtkObjectClass parent;
};

struct Node {
  HWND hwnd = 0;
  HWND frame = 0;  // the frame it belongs to (its own handle for a frame)
  Kind kind = Kind::Plain;
  AtkObject *object = nullptr;
  std::string name;  // UTF-8, returned by get_name until the next call
  // As the bus last heard of it.
  std::string text;  // UTF-8, the text its AtkText shows
  bool focused = false, enabled = false, visible = false, isDefault = false;
  ULONG checked = 0;
  int caret = -1;
};
constexpr int MaxNodes = GuiMaxFrames * (GuiMaxChildren + 1);
Node Nodes[MaxNodes];
// The frames in the order they came: the application's children.
HWND FrameOrder[GuiMaxFrames];
int FrameCount = 0;
HWND LastActive = 0;  // the active frame as the bus last heard of it
AtkObject *Root = nullptr;
bool Active = false;

// The bridge's main context, polled by FLTK's wait.
std::vector<GPollFD> PollFds;
std::vector<int> WatchedFds;
gint PollPriority = 0;
bool Prepared = false;

Node *NodeOf(AtkObject *object) {
  int n = reinterpret_cast<PmAccessible *>(object)->node;
  return n >= 0 && n < MaxNodes && Nodes[n].object == object ? &Nodes[n] : nullptr;
}

Node *FindNode(HWND hwnd) {
  if (!hwnd) return nullptr;
  for (Node &n : Nodes)
    if (n.hwnd == hwnd && n.object) return &n;
  return nullptr;
}

// What the main dialog's picture shows.
constexpr const char *PictureName = "A terminal and its keyboard on a network";

bool IsFrameActive(HWND frame) { return frame && PmQueryActiveFrame() == frame; }

// The text a control shows, UTF-8: an entry field's as it stands, any
// other's without the mnemonic marks.
std::string ShownText(const PmWindowView &v) {
  if (v.windowClass == WC_ENTRYFIELD) return Cp437ToUtf8(v.text);
  return Cp437ToUtf8(StripMnemonic(v.text).plain);
}

Kind KindOf(const PmWindowView &v) {
  if (v.windowClass == WC_FRAME) return Kind::Frame;
  if (v.windowClass == WC_BUTTON) return Kind::Button;
  if (v.windowClass == WC_ENTRYFIELD) return Kind::Entry;
  if (v.windowClass == WC_STATIC && (v.style & 0x3F) == SS_TEXT) return Kind::Label;
  return Kind::Plain;
}

AtkRole RoleOf(const PmWindowView &v, bool inWorkingFrame) {
  switch (v.windowClass) {
    case WC_FRAME:
      return v.messageBox ? ATK_ROLE_ALERT : ATK_ROLE_DIALOG;
    case WC_BUTTON:
      switch (v.style & BS_PRIMARYSTYLES) {
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
          return ATK_ROLE_CHECK_BOX;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
          return ATK_ROLE_RADIO_BUTTON;
        default:
          return ATK_ROLE_PUSH_BUTTON;
      }
    case WC_ENTRYFIELD:
      return ATK_ROLE_ENTRY;
    case WC_STATIC:
      switch (v.style & 0x3F) {
        case SS_TEXT:
          // The progress dialog's line that names the file being unpacked.
          return inWorkingFrame && v.id != 0xFFFF && v.id != static_cast<ULONG>(-1) ? ATK_ROLE_STATUSBAR
                                                                                     : ATK_ROLE_LABEL;
        case SS_GROUPBOX:
          return ATK_ROLE_PANEL;
        case SS_BITMAP:
          return ATK_ROLE_IMAGE;
        case SS_ICON:
          return ATK_ROLE_ICON;
        default:
          return ATK_ROLE_FILLER;
      }
    default:
      return ATK_ROLE_UNKNOWN;
  }
}

int ChildrenOf(HWND frame, HWND *children) {
  return std::min(PmQueryChildren(frame, children, GuiMaxChildren), GuiMaxChildren);
}

// The text before an entry field in the template names it.
HWND LabelOf(HWND control) {
  PmWindowView cv;
  if (!PmQueryView(control, &cv) || cv.windowClass != WC_ENTRYFIELD) return 0;
  HWND children[GuiMaxChildren];
  int count = ChildrenOf(cv.parent, children);
  for (int i = 1; i < count; ++i) {
    if (children[i] != control) continue;
    PmWindowView lv;
    if (PmQueryView(children[i - 1], &lv) && KindOf(lv) == Kind::Label) return children[i - 1];
    return 0;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// AtkObject: names, roles, states, the tree.
// ---------------------------------------------------------------------------

const gchar *GetName(AtkObject *object) {
  Node *n = NodeOf(object);
  if (!n) return "";
  PmWindowView v;
  if (!PmQueryView(n->hwnd, &v)) return "";
  if (n->kind == Kind::Entry) {
    PmWindowView lv;
    HWND label = LabelOf(n->hwnd);
    n->name = label && PmQueryView(label, &lv) ? ShownText(lv) : std::string();
  } else if (n->kind == Kind::Frame) {
    n->name = Cp437ToUtf8(v.text);
  } else if ((v.style & 0x3F) == SS_BITMAP && v.windowClass == WC_STATIC) {
    // "#201" names the picture's resource; what it shows is said instead.
    n->name = PictureName;
  } else {
    n->name = ShownText(v);
  }
  return n->name.c_str();
}

// Asked each time: a dialog becomes a working one (the progress dialog)
// only once its procedure has started.
AtkRole GetRole(AtkObject *object) {
  Node *n = NodeOf(object);
  PmWindowView v, fv;
  if (!n || !PmQueryView(n->hwnd, &v) || !PmQueryView(n->frame, &fv)) return object->role;
  return RoleOf(v, fv.worksOn);
}

gint GetChildCount(AtkObject *object) {
  Node *n = NodeOf(object);
  if (!n || n->kind != Kind::Frame) return 0;
  HWND children[GuiMaxChildren];
  return ChildrenOf(n->hwnd, children);
}

AtkObject *MakeObject(HWND hwnd, HWND frame);

AtkObject *RefChild(AtkObject *object, gint i) {
  Node *n = NodeOf(object);
  if (!n || n->kind != Kind::Frame || i < 0) return nullptr;
  HWND children[GuiMaxChildren];
  if (i >= ChildrenOf(n->hwnd, children)) return nullptr;
  AtkObject *child = MakeObject(children[i], n->hwnd);
  return child ? ATK_OBJECT(g_object_ref(child)) : nullptr;
}

gint GetIndexInParent(AtkObject *object) {
  Node *n = NodeOf(object);
  if (!n) return -1;
  if (n->kind == Kind::Frame) {
    for (int i = 0; i < FrameCount; ++i)
      if (FrameOrder[i] == n->hwnd) return i;
    return -1;
  }
  HWND children[GuiMaxChildren];
  int count = ChildrenOf(n->frame, children);
  for (int i = 0; i < count; ++i)
    if (children[i] == n->hwnd) return i;
  return -1;
}

AtkStateSet *RefStateSet(AtkObject *object) {
  AtkStateSet *set = atk_state_set_new();
  Node *n = NodeOf(object);
  PmWindowView v;
  if (!n || !PmQueryView(n->hwnd, &v)) {
    atk_state_set_add_state(set, ATK_STATE_DEFUNCT);
    return set;
  }
  PmWindowView fv;
  bool frameShown = PmQueryView(n->frame, &fv) && fv.visible;
  if (v.enabled) {
    atk_state_set_add_state(set, ATK_STATE_ENABLED);
    atk_state_set_add_state(set, ATK_STATE_SENSITIVE);
  }
  if (v.visible) atk_state_set_add_state(set, ATK_STATE_VISIBLE);
  if (v.visible && frameShown) atk_state_set_add_state(set, ATK_STATE_SHOWING);
  switch (n->kind) {
    case Kind::Frame:
      if (IsFrameActive(n->hwnd)) atk_state_set_add_state(set, ATK_STATE_ACTIVE);
      if (v.owner) atk_state_set_add_state(set, ATK_STATE_MODAL);
      break;
    case Kind::Button:
    case Kind::Entry:
      if (v.enabled && v.visible) atk_state_set_add_state(set, ATK_STATE_FOCUSABLE);
      if (v.focused && IsFrameActive(n->frame)) atk_state_set_add_state(set, ATK_STATE_FOCUSED);
      if (n->kind == Kind::Entry) {
        atk_state_set_add_state(set, ATK_STATE_EDITABLE);
        atk_state_set_add_state(set, ATK_STATE_SINGLE_LINE);
      } else if (IsCheckBox(v)) {
        atk_state_set_add_state(set, ATK_STATE_CHECKABLE);
        if (v.checkState == 1) atk_state_set_add_state(set, ATK_STATE_CHECKED);
        if (v.checkState == 2) atk_state_set_add_state(set, ATK_STATE_INDETERMINATE);
      } else if (v.isDefault) {
        atk_state_set_add_state(set, ATK_STATE_DEFAULT);
      }
      break;
    case Kind::Label:
    case Kind::Plain:
      break;
  }
  return set;
}

AtkRelationSet *RefRelationSet(AtkObject *object) {
  AtkRelationSet *set = atk_relation_set_new();
  Node *n = NodeOf(object);
  if (!n || n->kind != Kind::Entry) return set;
  AtkObject *label = MakeObject(LabelOf(n->hwnd), n->frame);
  if (!label) return set;
  AtkObject *targets[] = {label};
  AtkRelation *relation = atk_relation_new(targets, 1, ATK_RELATION_LABELLED_BY);
  atk_relation_set_add(set, relation);
  g_object_unref(relation);
  return set;
}

AtkAttributeSet *GetAttributes(AtkObject *object) {
  Node *n = NodeOf(object);
  PmWindowView v;
  if (!n || !PmQueryView(n->hwnd, &v)) return nullptr;
  // The window's id, as a script's `click ID` names it.
  auto *id = static_cast<AtkAttribute *>(g_malloc(sizeof(AtkAttribute)));
  id->name = g_strdup("id");
  id->value = g_strdup(std::to_string(static_cast<long>(static_cast<SHORT>(v.id))).c_str());
  return g_slist_append(nullptr, id);
}

void PlainClassInit(gpointer klass, gpointer) {
  auto *c = static_cast<AtkObjectClass *>(klass);
  c->get_name = GetName;
  c->get_role = GetRole;
  c->get_n_children = GetChildCount;
  c->ref_child = RefChild;
  c->get_index_in_parent = GetIndexInParent;
  c->ref_state_set = RefStateSet;
  c->ref_relation_set = RefRelationSet;
  c->get_attributes = GetAttributes;
}

// ---------------------------------------------------------------------------
// AtkAction: a button's press, a check box's toggle, as the mouse's click.
// ---------------------------------------------------------------------------

gboolean DoAction(AtkAction *action, gint i) {
  Node *n = NodeOf(ATK_OBJECT(action));
  PmWindowView v;
  if (i != 0 || !n || !PmQueryView(n->hwnd, &v) || !v.enabled || !v.visible) return FALSE;
  // What the mouse's release inside the button queues (mouse.cc).
  QueueInput(GuiInput{InputKind::Click, n->frame, n->hwnd, 0, 0, {}, 0, 0});
  GuiWake();
  return TRUE;
}

gint GetActionCount(AtkAction *action) { return NodeOf(ATK_OBJECT(action)) ? 1 : 0; }

const gchar *GetActionName(AtkAction *action, gint i) {
  Node *n = NodeOf(ATK_OBJECT(action));
  PmWindowView v;
  if (i != 0 || !n || !PmQueryView(n->hwnd, &v)) return nullptr;
  return IsCheckBox(v) ? "toggle" : "press";
}

const gchar *GetActionKeybinding(AtkAction *action, gint i) {
  static std::string binding;
  Node *n = NodeOf(ATK_OBJECT(action));
  PmWindowView v;
  if (i != 0 || !n || !PmQueryView(n->hwnd, &v)) return nullptr;
  MnemonicText m = StripMnemonic(v.text);
  if (m.underline < 0) return nullptr;
  binding = "<Alt>" + Cp437ToUtf8(m.plain.substr(static_cast<std::size_t>(m.underline), 1));
  return binding.c_str();
}

void ActionInit(gpointer iface, gpointer) {
  auto *a = static_cast<AtkActionIface *>(iface);
  a->do_action = DoAction;
  a->get_n_actions = GetActionCount;
  a->get_name = GetActionName;
  a->get_localized_name = GetActionName;
  a->get_keybinding = GetActionKeybinding;
}

// ---------------------------------------------------------------------------
// AtkText, AtkEditableText: the shown text and the entry field's caret.
// Offsets count characters; code page 437 has one byte for each.
// ---------------------------------------------------------------------------

std::string TextOf(AtkText *text) {
  Node *n = NodeOf(ATK_OBJECT(text));
  PmWindowView v;
  return n && PmQueryView(n->hwnd, &v) ? ShownText(v) : std::string();
}

gchar *GetText(AtkText *text, gint start, gint end) {
  std::string t = TextOf(text);
  glong count = g_utf8_strlen(t.c_str(), -1);
  if (end < 0 || end > count) end = static_cast<gint>(count);
  if (start < 0) start = 0;
  if (start > end) start = end;
  return g_utf8_substring(t.c_str(), start, end);
}

gint GetCharacterCount(AtkText *text) {
  std::string t = TextOf(text);
  return static_cast<gint>(g_utf8_strlen(t.c_str(), -1));
}

gunichar GetCharacterAt(AtkText *text, gint offset) {
  std::string t = TextOf(text);
  if (offset < 0 || offset >= g_utf8_strlen(t.c_str(), -1)) return 0;
  return g_utf8_get_char(g_utf8_offset_to_pointer(t.c_str(), offset));
}

gint GetCaretOffset(AtkText *text) {
  Node *n = NodeOf(ATK_OBJECT(text));
  if (!n || n->kind != Kind::Entry) return -1;
  EntryCaret *caret = PmFindEntryCaret(n->hwnd);
  return caret ? caret->cursor : 0;
}

gboolean SetCaretOffset(AtkText *text, gint offset) {
  Node *n = NodeOf(ATK_OBJECT(text));
  if (!n || n->kind != Kind::Entry) return FALSE;
  EntryCaret *caret = PmEntryCaret(n->hwnd);
  if (!caret) return FALSE;
  // As a click into the field places it (mouse.cc).
  caret->cursor = caret->anchor = std::clamp<int>(offset, 0, GetCharacterCount(text));
  if (GuiFrameSlot *s = FindFrameSlot(n->frame)) s->window->redraw();
  return TRUE;
}

gint GetSelectionCount(AtkText *text) {
  Node *n = NodeOf(ATK_OBJECT(text));
  EntryCaret *caret = n && n->kind == Kind::Entry ? PmFindEntryCaret(n->hwnd) : nullptr;
  return caret && caret->cursor != caret->anchor ? 1 : 0;
}

gchar *GetSelection(AtkText *text, gint i, gint *start, gint *end) {
  Node *n = NodeOf(ATK_OBJECT(text));
  EntryCaret *caret = n && n->kind == Kind::Entry ? PmFindEntryCaret(n->hwnd) : nullptr;
  if (i != 0 || !caret || caret->cursor == caret->anchor) {
    *start = *end = 0;
    return nullptr;
  }
  *start = std::min(caret->cursor, caret->anchor);
  *end = std::max(caret->cursor, caret->anchor);
  return GetText(text, *start, *end);
}

// What a screen reader reads at an offset: the character, the word around
// it, or the whole text as the one line and sentence a control holds.
gchar *GetStringAt(AtkText *text, gint offset, AtkTextGranularity granularity, gint *start, gint *end) {
  std::string t = TextOf(text);
  gint count = static_cast<gint>(g_utf8_strlen(t.c_str(), -1));
  offset = std::clamp(offset, 0, count);
  if (granularity == ATK_TEXT_GRANULARITY_CHAR) {
    *start = offset;
    *end = std::min(offset + 1, count);
  } else if (granularity == ATK_TEXT_GRANULARITY_WORD) {
    gint s = offset, e = offset;
    auto blank = [&](gint at) { return g_unichar_isspace(g_utf8_get_char(g_utf8_offset_to_pointer(t.c_str(), at))); };
    while (s > 0 && !blank(s - 1)) --s;
    while (e < count && !blank(e)) ++e;
    *start = s;
    *end = e;
  } else {
    *start = 0;
    *end = count;
  }
  return g_utf8_substring(t.c_str(), *start, *end);
}

void TextInit(gpointer iface, gpointer) {
  auto *t = static_cast<AtkTextIface *>(iface);
  t->get_text = GetText;
  t->get_character_count = GetCharacterCount;
  t->get_character_at_offset = GetCharacterAt;
  t->get_caret_offset = GetCaretOffset;
  t->set_caret_offset = SetCaretOffset;
  t->get_n_selections = GetSelectionCount;
  t->get_selection = GetSelection;
  t->get_string_at_offset = GetStringAt;
}

// The field's whole new text goes to the core as the keyboard's edits do
// (PmInputText, in the next turn); its text limit applies there.
void QueueText(Node *n, const std::string &utf8) {
  QueueInput(GuiInput{InputKind::Text, n->frame, n->hwnd, 0, 0, utf8, 0, 0});
  GuiWake();
}

void SetTextContents(AtkEditableText *text, const gchar *contents) {
  if (Node *n = NodeOf(ATK_OBJECT(text))) QueueText(n, contents ? contents : "");
}

void InsertText(AtkEditableText *text, const gchar *insert, gint length, gint *position) {
  Node *n = NodeOf(ATK_OBJECT(text));
  if (!n || !insert || !position) return;
  std::string t = TextOf(ATK_TEXT(text));
  gint count = static_cast<gint>(g_utf8_strlen(t.c_str(), -1));
  gint at = std::clamp(*position, 0, count);
  std::size_t byte = static_cast<std::size_t>(g_utf8_offset_to_pointer(t.c_str(), at) - t.c_str());
  // The length comes from the bus's caller as it likes: never past the
  // string's end (a length of 100,000,000 for "X" read the heap until it
  // faulted), and cut back to a whole character.
  std::size_t bytes = std::strlen(insert);
  if (length >= 0 && static_cast<std::size_t>(length) < bytes) {
    bytes = static_cast<std::size_t>(length);
    while (bytes > 0 && (static_cast<unsigned char>(insert[bytes]) & 0xC0) == 0x80) --bytes;
  }
  std::string added(insert, bytes);
  t.insert(byte, added);
  *position = at + static_cast<gint>(g_utf8_strlen(added.c_str(), -1));
  QueueText(n, t);
}

void DeleteText(AtkEditableText *text, gint start, gint end) {
  Node *n = NodeOf(ATK_OBJECT(text));
  if (!n) return;
  std::string t = TextOf(ATK_TEXT(text));
  gint count = static_cast<gint>(g_utf8_strlen(t.c_str(), -1));
  if (end < 0 || end > count) end = count;
  start = std::clamp(start, 0, end);
  const char *s = g_utf8_offset_to_pointer(t.c_str(), start);
  const char *e = g_utf8_offset_to_pointer(t.c_str(), end);
  t.erase(static_cast<std::size_t>(s - t.c_str()), static_cast<std::size_t>(e - s));
  QueueText(n, t);
}

void EditableTextInit(gpointer iface, gpointer) {
  auto *e = static_cast<AtkEditableTextIface *>(iface);
  e->set_text_contents = SetTextContents;
  e->insert_text = InsertText;
  e->delete_text = DeleteText;
}

// ---------------------------------------------------------------------------
// AtkComponent: where each window stands, for a magnifier, a reader's
// mouse review and a braille display's routing keys.
// ---------------------------------------------------------------------------

// The window's rectangle in the pels of its frame's X window (the frame's
// own: the whole window).
bool RectInWindow(Node *n, WindowRect *r, FrameWindow **window) {
  GuiFrameSlot *slot = n ? FindFrameSlot(n->frame) : nullptr;
  PmWindowView v, fv;
  if (!slot || !slot->window || !PmQueryView(n->hwnd, &v) || !PmQueryView(n->frame, &fv)) return false;
  *window = slot->window;
  if (n->kind == Kind::Frame) {
    *r = WindowRect{0, 0, slot->window->w(), slot->window->h()};
  } else {
    *r = ControlRect(ComputeFrameGeometry(fv), v.x, v.y, v.cx, v.cy);
    if (v.windowClass == WC_ENTRYFIELD) *r = EntryOuterRect(*r, v.style);
  }
  return true;
}

void GetExtents(AtkComponent *component, gint *x, gint *y, gint *width, gint *height, AtkCoordType coords) {
  *x = *y = *width = *height = -1;
  Node *n = NodeOf(ATK_OBJECT(component));
  WindowRect r;
  FrameWindow *window = nullptr;
  if (!RectInWindow(n, &r, &window)) return;
  *width = r.w;
  *height = r.h;
  // A frame's parent is the screen; a control's is its frame's window.
  bool screen = coords == ATK_XY_SCREEN || (coords == ATK_XY_PARENT && n->kind == Kind::Frame);
  *x = (screen && window->shown() ? window->x_root() : 0) + r.x;
  *y = (screen && window->shown() ? window->y_root() : 0) + r.y;
}

AtkLayer GetLayer(AtkComponent *component) {
  Node *n = NodeOf(ATK_OBJECT(component));
  return n && n->kind == Kind::Frame ? ATK_LAYER_WINDOW : ATK_LAYER_WIDGET;
}

// Only an entry field takes the focus from the bus: the mouse's click into
// it does no more (a click on a button would press it).
gboolean GrabFocus(AtkComponent *component) {
  Node *n = NodeOf(ATK_OBJECT(component));
  PmWindowView v;
  if (!n || n->kind != Kind::Entry || !PmQueryView(n->hwnd, &v) || !v.enabled || !v.visible) return FALSE;
  QueueInput(GuiInput{InputKind::Click, n->frame, n->hwnd, 0, 0, {}, 0, 0});
  GuiWake();
  return TRUE;
}

void ComponentInit(gpointer iface, gpointer) {
  auto *c = static_cast<AtkComponentIface *>(iface);
  c->get_extents = GetExtents;
  c->get_layer = GetLayer;
  c->grab_focus = GrabFocus;
}

// ---------------------------------------------------------------------------
// The types: one for each kind, each with the interfaces it answers.
// ---------------------------------------------------------------------------

GType PlainType() {
  static GType type = 0;
  if (!type) {
    GTypeInfo info{};
    info.class_size = sizeof(PmAccessibleClass);
    info.class_init = PlainClassInit;
    info.instance_size = sizeof(PmAccessible);
    type = g_type_register_static(ATK_TYPE_OBJECT, "PmAccessible", &info, GTypeFlags(0));
    // Every window has a place on the screen.
    GInterfaceInfo component{ComponentInit, nullptr, nullptr};
    g_type_add_interface_static(type, ATK_TYPE_COMPONENT, &component);
  }
  return type;
}

GType KindType(Kind kind) {
  static GType types[5] = {};
  int k = static_cast<int>(kind);
  if (kind == Kind::Plain) return PlainType();
  if (types[k]) return types[k];
  static const char *const names[] = {"", "PmFrameAccessible", "PmButtonAccessible", "PmLabelAccessible",
                                      "PmEntryAccessible"};
  GTypeInfo info{};
  info.class_size = sizeof(PmAccessibleClass);
  info.instance_size = sizeof(PmAccessible);
  GType type = g_type_register_static(PlainType(), names[k], &info, GTypeFlags(0));
  GInterfaceInfo action{ActionInit, nullptr, nullptr};
  GInterfaceInfo text{TextInit, nullptr, nullptr};
  GInterfaceInfo editable{EditableTextInit, nullptr, nullptr};
  GInterfaceInfo window{nullptr, nullptr, nullptr};
  switch (kind) {
    case Kind::Frame:
      g_type_add_interface_static(type, ATK_TYPE_WINDOW, &window);
      break;
    case Kind::Button:
      g_type_add_interface_static(type, ATK_TYPE_ACTION, &action);
      break;
    case Kind::Label:
      g_type_add_interface_static(type, ATK_TYPE_TEXT, &text);
      break;
    case Kind::Entry:
      g_type_add_interface_static(type, ATK_TYPE_TEXT, &text);
      g_type_add_interface_static(type, ATK_TYPE_EDITABLE_TEXT, &editable);
      break;
    case Kind::Plain:
      break;
  }
  types[k] = type;
  return type;
}

// What the bus hears of a window from now on starts from what it shows.
void Snapshot(Node *n, const PmWindowView &v) {
  n->text = ShownText(v);
  n->focused = v.focused && IsFrameActive(n->frame);
  n->enabled = v.enabled;
  n->visible = v.visible;
  n->isDefault = v.isDefault;
  n->checked = v.checkState;
  EntryCaret *caret = n->kind == Kind::Entry ? PmFindEntryCaret(n->hwnd) : nullptr;
  n->caret = caret ? caret->cursor : -1;
}

// The object of a window of a frame, made on first use.
AtkObject *MakeObject(HWND hwnd, HWND frame) {
  if (!hwnd) return nullptr;
  if (Node *n = FindNode(hwnd)) return n->object;
  PmWindowView v, fv;
  if (!PmQueryView(hwnd, &v) || !PmQueryView(frame, &fv)) return nullptr;
  for (int i = 0; i < MaxNodes; ++i) {
    Node &n = Nodes[i];
    if (n.object) continue;
    n = Node{};
    n.hwnd = hwnd;
    n.frame = frame;
    n.kind = KindOf(v);
    auto *object = static_cast<PmAccessible *>(g_object_new(KindType(n.kind), nullptr));
    object->node = i;
    n.object = ATK_OBJECT(object);
    n.object->role = RoleOf(v, fv.worksOn);
    atk_object_set_parent(n.object, hwnd == frame ? Root : MakeObject(frame, frame));
    Snapshot(&n, v);
    return n.object;
  }
  return nullptr;  // more windows than the tables hold: the bus does not see it
}

// ---------------------------------------------------------------------------
// The application: the frames are its children.
// ---------------------------------------------------------------------------

const gchar *RootName(AtkObject *) { return "INSTALL"; }
gint RootChildCount(AtkObject *) { return FrameCount; }
AtkObject *RootRefChild(AtkObject *, gint i) {
  if (i < 0 || i >= FrameCount) return nullptr;
  Node *n = FindNode(FrameOrder[i]);
  return n ? ATK_OBJECT(g_object_ref(n->object)) : nullptr;
}
gint RootIndexInParent(AtkObject *) { return -1; }

void RootClassInit(gpointer klass, gpointer) {
  auto *c = static_cast<AtkObjectClass *>(klass);
  c->get_name = RootName;
  c->get_n_children = RootChildCount;
  c->ref_child = RootRefChild;
  c->get_index_in_parent = RootIndexInParent;
}

GType RootType() {
  static GType type = 0;
  if (!type) {
    GTypeInfo info{};
    info.class_size = sizeof(AtkObjectClass);
    info.class_init = RootClassInit;
    info.instance_size = sizeof(AtkObject);
    type = g_type_register_static(ATK_TYPE_OBJECT, "PmApplicationAccessible", &info, GTypeFlags(0));
  }
  return type;
}

// ---------------------------------------------------------------------------
// AtkUtil: the root, the toolkit's name, and the global event listeners the
// bridge hooks its event forwarding onto ("Atk:AtkWindow:activate" is a
// hook on that signal of that type, for every object).
// ---------------------------------------------------------------------------

struct Listener {
  guint id;
  guint signal;
  gulong hook;
};
std::vector<Listener> Listeners;
guint NextListener = 1;

AtkObject *UtilRoot() { return Root; }
const gchar *UtilToolkitName() { return "PM"; }
const gchar *UtilToolkitVersion() { return "1.0"; }

guint AddGlobalListener(GSignalEmissionHook listener, const gchar *eventType) {
  // "Toolkit:Type:signal"; the two-part "window:create" is the older form,
  // refused so that the bridge takes the AtkWindow signals.
  gchar **parts = g_strsplit(eventType, ":", 3);
  guint id = 0;
  if (parts[0] && parts[1] && parts[2]) {
    GType type = g_type_from_name(parts[1]);
    if (type && G_TYPE_IS_CLASSED(type)) g_type_class_ref(type);  // signals of a class exist once it does
    guint signal = type ? g_signal_lookup(parts[2], type) : 0;
    if (signal) {
      gulong hook = g_signal_add_emission_hook(signal, 0, listener, nullptr, nullptr);
      id = NextListener++;
      Listeners.push_back(Listener{id, signal, hook});
    }
  }
  g_strfreev(parts);
  return id;
}

void RemoveGlobalListener(guint id) {
  for (auto it = Listeners.begin(); it != Listeners.end(); ++it) {
    if (it->id != id) continue;
    g_signal_remove_emission_hook(it->signal, it->hook);
    Listeners.erase(it);
    return;
  }
}

// ---------------------------------------------------------------------------
// Events: what changed since the bus last heard.
// ---------------------------------------------------------------------------

void TextChanged(Node *n, const std::string &now) {
  if (n->kind == Kind::Label || n->kind == Kind::Entry) {
    gint removed = static_cast<gint>(g_utf8_strlen(n->text.c_str(), -1));
    gint inserted = static_cast<gint>(g_utf8_strlen(now.c_str(), -1));
    if (removed > 0) g_signal_emit_by_name(n->object, "text-remove", 0, removed, n->text.c_str());
    if (inserted > 0) g_signal_emit_by_name(n->object, "text-insert", 0, inserted, now.c_str());
  }
  n->text = now;
  if (n->kind != Kind::Entry) g_object_notify(G_OBJECT(n->object), "accessible-name");
}

void NoteNode(Node *n) {
  PmWindowView v;
  if (!PmQueryView(n->hwnd, &v)) return;
  std::string now = ShownText(v);
  if (n->kind == Kind::Frame) {
    // A frame's title is its name, not a text of its own.
    if (now != n->text) {
      n->text = now;
      g_object_notify(G_OBJECT(n->object), "accessible-name");
    }
  } else if (now != n->text) {
    TextChanged(n, now);
  }
  if (v.enabled != n->enabled) {
    n->enabled = v.enabled;
    atk_object_notify_state_change(n->object, ATK_STATE_ENABLED, v.enabled);
    atk_object_notify_state_change(n->object, ATK_STATE_SENSITIVE, v.enabled);
  }
  if (v.visible != n->visible) {
    n->visible = v.visible;
    atk_object_notify_state_change(n->object, ATK_STATE_VISIBLE, v.visible);
    atk_object_notify_state_change(n->object, ATK_STATE_SHOWING, v.visible);
  }
  if (v.isDefault != n->isDefault) {
    n->isDefault = v.isDefault;
    atk_object_notify_state_change(n->object, ATK_STATE_DEFAULT, v.isDefault);
  }
  if (v.checkState != n->checked) {
    n->checked = v.checkState;
    atk_object_notify_state_change(n->object, ATK_STATE_CHECKED, v.checkState == 1);
  }
  bool focused = v.focused && IsFrameActive(n->frame);
  if (focused != n->focused) {
    n->focused = focused;
    atk_object_notify_state_change(n->object, ATK_STATE_FOCUSED, focused);
    if (focused) atk_focus_tracker_notify(n->object);
  }
  if (n->kind == Kind::Entry) {
    EntryCaret *caret = PmFindEntryCaret(n->hwnd);
    int at = caret ? caret->cursor : -1;
    if (at != n->caret) {
      n->caret = at;
      if (at >= 0) g_signal_emit_by_name(n->object, "text-caret-moved", at);
    }
  }
}

}  // namespace

bool A11yStart(void *display) {
  auto *d = static_cast<Display *>(display);
  bool rootHasBus = false;
  std::string rootBus;
  Atom atom = XInternAtom(d, "AT_SPI_BUS", True);
  if (atom != 0) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), atom, 0, 1024, False, AnyPropertyType, &type, &format, &items,
                           &after, &data) == Success &&
        type != 0 && items > 0) {
      rootHasBus = true;
      if (format == 8) rootBus.assign(reinterpret_cast<const char *>(data), items);
    }
    if (data) XFree(data);
  }
  std::string why;
  if (!AccessibilityBusAnswers(rootHasBus, &why)) return false;
  // The bus must answer before the bridge connects to it: the bridge would
  // wait for its answer without a limit.
  constexpr int BusTimeoutMs = 1000;
  const std::string address = AccessibilityBusAddress(rootBus, BusTimeoutMs);
  if (address.empty() || !BusAnswersHello(address, BusTimeoutMs)) {
    Os2ErrorLine("the accessibility bridge did not start (" + why + "): " +
                 (address.empty() ? std::string("the accessibility bus has no address")
                                  : "the accessibility bus does not answer"));
    return false;
  }
  std::string error;
  if (!LoadDynamicLibraries(AccessibilityLibraries, &error)) {
    Os2ErrorLine("the accessibility bridge cannot be loaded (" + why + "): " + error);
    return false;
  }
  // From here on ATK may be called.
  auto *util = static_cast<AtkUtilClass *>(g_type_class_ref(ATK_TYPE_UTIL));
  util->get_root = UtilRoot;
  util->get_toolkit_name = UtilToolkitName;
  util->get_toolkit_version = UtilToolkitVersion;
  util->add_global_event_listener = AddGlobalListener;
  util->remove_global_event_listener = RemoveGlobalListener;
  // The interfaces' types exist before the bridge looks them up by name.
  g_type_class_ref(ATK_TYPE_OBJECT);
  (void)ATK_TYPE_WINDOW;
  (void)ATK_TYPE_TEXT;
  (void)ATK_TYPE_ACTION;
  g_main_context_acquire(g_main_context_default());
  Root = ATK_OBJECT(g_object_new(RootType(), nullptr));
  Root->role = ATK_ROLE_APPLICATION;
  if (atk_bridge_adaptor_init(nullptr, nullptr) != 0) {
    Os2ErrorLine("the accessibility bridge did not start (" + why + ")");
    return false;
  }
  Active = true;
  return true;
}

bool A11yActive() { return Active; }

void A11yFrameCreated(HWND frame) {
  if (!Active || FrameCount >= GuiMaxFrames) return;
  AtkObject *object = MakeObject(frame, frame);
  if (!object) return;
  HWND children[GuiMaxChildren];
  int count = ChildrenOf(frame, children);
  for (int i = 0; i < count; ++i) MakeObject(children[i], frame);
  FrameOrder[FrameCount++] = frame;
  g_signal_emit_by_name(Root, "children-changed::add", FrameCount - 1, object);
  g_signal_emit_by_name(object, "create");
}

void A11yFrameDestroyed(HWND frame) {
  if (!Active) return;
  int index = -1;
  for (int i = 0; i < FrameCount; ++i)
    if (FrameOrder[i] == frame) index = i;
  Node *f = FindNode(frame);
  if (index < 0 || !f) return;
  AtkObject *object = f->object;
  if (LastActive == frame) {
    LastActive = 0;
    g_signal_emit_by_name(object, "deactivate");
  }
  std::copy(FrameOrder + index + 1, FrameOrder + FrameCount, FrameOrder + index);
  --FrameCount;
  g_signal_emit_by_name(Root, "children-changed::remove", index, object);
  g_signal_emit_by_name(object, "destroy");
  // Each object answers as defunct from now on; the bridge lets go of it
  // when it is finalised.
  for (Node &n : Nodes) {
    if (!n.object || n.frame != frame || n.hwnd == frame) continue;
    reinterpret_cast<PmAccessible *>(n.object)->node = -1;
    atk_object_notify_state_change(n.object, ATK_STATE_DEFUNCT, TRUE);
    g_object_unref(n.object);
    n = Node{};
  }
  reinterpret_cast<PmAccessible *>(object)->node = -1;
  atk_object_notify_state_change(object, ATK_STATE_DEFUNCT, TRUE);
  *f = Node{};
  g_object_unref(object);
}

int A11yBeforeWait(int timeoutMs) {
  if (!Active) return timeoutMs;
  for (int fd : WatchedFds) Fl::remove_fd(fd);
  WatchedFds.clear();
  GMainContext *context = g_main_context_default();
  bool ready = g_main_context_prepare(context, &PollPriority);
  gint timeout = -1;
  if (PollFds.size() < 8) PollFds.resize(8);
  gint count;
  while ((count = g_main_context_query(context, PollPriority, &timeout, PollFds.data(),
                                       static_cast<gint>(PollFds.size()))) > static_cast<gint>(PollFds.size()))
    PollFds.resize(static_cast<std::size_t>(count));
  PollFds.resize(static_cast<std::size_t>(count));
  for (const GPollFD &p : PollFds) {
    int when = 0;
    if (p.events & G_IO_IN) when |= FL_READ;
    if (p.events & G_IO_OUT) when |= FL_WRITE;
    if (p.events & G_IO_PRI) when |= FL_EXCEPT;
    if (!when) continue;
    // Only wakes FLTK's wait; A11yAfterWait asks the descriptors again.
    Fl::add_fd(p.fd, when, [](FL_SOCKET, void *) {}, nullptr);
    WatchedFds.push_back(p.fd);
  }
  Prepared = true;
  if (ready) timeout = 0;
  if (timeout < 0) return timeoutMs;
  return timeoutMs < 0 ? timeout : std::min(timeoutMs, static_cast<int>(timeout));
}

void A11yAfterWait() {
  if (!Active || !Prepared) return;
  Prepared = false;
  for (GPollFD &p : PollFds) p.revents = 0;
  if (!PollFds.empty()) g_poll(PollFds.data(), static_cast<guint>(PollFds.size()), 0);
  GMainContext *context = g_main_context_default();
  if (g_main_context_check(context, PollPriority, PollFds.data(), static_cast<gint>(PollFds.size())))
    g_main_context_dispatch(context);
}

void A11yWindowChanged(HWND hwnd) {
  if (!Active) return;
  // At once: a dialog that works on may change a text several times, or
  // go, before the next turn of the wait.
  if (Node *n = FindNode(hwnd)) NoteNode(n);
}

void A11yNoteChanges() {
  if (!Active) return;
  HWND active = PmQueryActiveFrame();
  if (active != LastActive) {
    if (Node *old = FindNode(LastActive)) {
      g_signal_emit_by_name(old->object, "deactivate");
      atk_object_notify_state_change(old->object, ATK_STATE_ACTIVE, FALSE);
    }
    LastActive = 0;
    if (Node *now = FindNode(active)) {
      LastActive = active;
      atk_object_notify_state_change(now->object, ATK_STATE_ACTIVE, TRUE);
      g_signal_emit_by_name(now->object, "activate");
    }
  }
  for (Node &n : Nodes)
    if (n.object) NoteNode(&n);
}
