// The compiled tables: every string, every control of the five dialog
// templates, the module's name and description.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "os2/pm/resource.h"
#include "state/INSTALL.H"

namespace {

// Scans the compiled table from the front and returns the first entry with this id, so a second
// entry under the same id would never be seen here. The pointer leads into Resources itself and is
// not the caller's to free. An id that is absent gives nullptr, which is why the tests assert on
// the result before they read its text.
const StringResource *String(ULONG id) {
  for (std::size_t i = 0; i < Resources.stringCount; ++i)
    if (Resources.strings[i].id == id) return &Resources.strings[i];
  return nullptr;
}

// The same front-to-back search over the dialog templates, with nullptr for an id that has none.
const DlgTemplate *Dialog(ULONG id) {
  for (std::size_t i = 0; i < Resources.dialogCount; ++i)
    if (Resources.dialogs[i].id == id) return &Resources.dialogs[i];
  return nullptr;
}

// Typed in from the table of texts, two blanks after each full stop.
const StringResource ExpectedStrings[] = {
    {302, "Tervalo/2"},
    {303, "TVL"},
    {304, "$:\\TVL2"},
    {305, "Your '$:\\CONFIG.SYS' file should be updated so that the library search path statement begins with a period and semicolon.  This makes it simpler to run REXX and HLLAPI programs with Tervalo/2.  Do you want install to make this change for you?"},
    {306, "Your '$:\\CONFIG.SYS' file has been updated.  Your original '$:\\CONFIG.SYS' file was copied to '$:\\CONFIG.BAK' before being modified.  You must reboot before the changes will be effective."},
    {307, "Enter the drive and subdirectory where you want the Tervalo/2 files to be installed.  You may install over a previous copy of Tervalo/2 if you like."},
    {308, "You can minimize the amount of disk space required by installing only the components you need.  The external SEND/RECEIVE and REXX components depend on the HLLAPI component."},
    {309, "You did not enable one or more options that were required by other enabled options.  The required options have been enabled automatically."},
    {310, "The installation path must include an explicit drive identifier and no relative directory references (such as '..').  You can't install to the A: or B: drives or to the root directory of any drive."},
    {311, "Installation was successful.  Double-click on the Tervalo/2 icon to start Tervalo/2."},
    {312, "Installation was successful.  Start Tervalo/2 by entering 'TVL' from an OS/2 command line after making the subdirectory where you installed Tervalo/2 the current directory."},
    {313, "Tervalo/2 - Installation"},
    {314, "An icon on the OS/2 desktop can be used to start Tervalo/2.  Do you want install to create it for you?  If a Tervalo/2 icon already exists it will be updated."},
    // The uninstall's question of its own, in the manner of 305.
    {315, "Your '$:\\CONFIG.SYS' file was updated when Tervalo/2 was installed so that the library search path statement begins with a period and semicolon.  Do you want install to take this change back?"},
    {321, "Install file was not found."},
    {322, "Install file header is missing."},
    {323, "Install file is damaged."},
    {324, "Canceled - retry and let install complete."},
    {325, "File write error.  End Tervalo/2 if running!"},
    {326, "Error writing output file."},
    {327, "Unable to create directory."},
    {328, "Your '$:\\CONFIG.SYS' file may be damaged!  The file '$:\\CONFIG.BAK' contains a good backup copy of your original '$:\\CONFIG.SYS' file.  Check your '$:\\CONFIG.SYS' file before rebooting, and restore it from the backup copy if necessary."},
    {329, "Your '$:\\CONFIG.SYS' file was not updated because install could not make a backup copy of your '$:\\CONFIG.SYS' file as '$:\\CONFIG.BAK'."},
    {330, "Your '$:\\CONFIG.SYS' file was not updated because install could not make a temporary copy of your '$:\\CONFIG.SYS' file as '$:\\CONFIG.TMP' or encountered some other file-related error."},
    {331, "Your '$:\\CONFIG.SYS' file was not updated because it is write-protected."},
    {341, "Tervalo/2 - Installation Information"},
    {342, "Tervalo/2 - Installation Error"},
    {343, "Tervalo/2 - Installation Option"},
    {344, "Tervalo/2 - Installation Warning"},
    {701, "0"},
    {702, "1"},
    {703, "1"},
    {704, "0"},
    {705, "0"},
};

// Each expected text is looked up by its id, so the order of entries in the compiled table is free
// to change. The loop alone proves only that nothing expected is missing or altered; the count
// after it covers the other direction.
TEST(StringTable, HoldsEveryTextExactly) {
  for (const auto &want : ExpectedStrings) {
    // The assertions below sit on the same source lines for every text, so a failure needs the id
    // beside it to say which one differs.
    SCOPED_TRACE(want.id);
    const StringResource *got = String(want.id);
    // A fatal check, as the next line dereferences the pointer. It leaves the whole test, so texts
    // after a missing one are not compared in that run.
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got->text, want.text);
  }
  // The 34 expected ids are all different, so once each has been found, an equal count means the
  // table holds no extra entry and no id twice. A string added to the resources must be added to
  // the list above as well.
  EXPECT_EQ(Resources.stringCount, std::size(ExpectedStrings));
}

TEST(StringTable, KeepsBackslashesAndTheLongestTextWhole) {
  // "$:\TVL2": the backslash is a character of its own, not an escape.
  const StringResource *path = String(IDS_DEFAULT_PATH);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::strlen(path->text), 7u);
  EXPECT_EQ(path->text[2], '\\');
  // Messages are loaded with a limit of 256 bytes including the zero, so
  // every text must fit in 255 characters to be shown whole.
  for (std::size_t i = 0; i < Resources.stringCount; ++i) {
    SCOPED_TRACE(Resources.strings[i].id);
    // strlen leaves out the closing zero: a text of 255 characters passes and fills the 256 bytes
    // exactly, one of 256 fails. The loop runs over the compiled table, not the expected list, so
    // an entry unknown to that list is measured too.
    EXPECT_LT(std::strlen(Resources.strings[i].text), 256u);
  }
}

// Unlike the strings and dialogs, the pictures are checked by position, so their order in the
// table matters here.
TEST(ModuleResources, NamesTheModuleAndItsPictures) {
  EXPECT_STREQ(Resources.moduleName, "INSTALL");
  EXPECT_STREQ(Resources.description, "Tervalo/2 Install");
  // Fatal, because the next two lines index the array and must not read beyond a shorter one.
  ASSERT_EQ(Resources.bitmapCount, 2u);
  EXPECT_EQ(Resources.bitmaps[0].id, 201u);
  EXPECT_EQ(Resources.bitmaps[1].id, 202u);
  ASSERT_EQ(Resources.pointerCount, 1u);
  EXPECT_EQ(Resources.pointers[0].id, 1u);
}

// The id shared by controls that have none of their own. Several controls of one dialog carry it,
// so the controls are compared by position and never looked up by id.
constexpr ULONG None = 0xFFFF;
constexpr ULONG V = WS_VISIBLE;
constexpr ULONG Frame = WS_VISIBLE | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER;
constexpr ULONG FrameFlags = FCF_TITLEBAR | FCF_SYSMENU;
constexpr ULONG Banner = V | WS_GROUP | SS_TEXT | DT_CENTER | DT_VCENTER;
constexpr ULONG Label = V | WS_GROUP | SS_TEXT | DT_LEFT | DT_VCENTER;
// Differs from Label only in placing the text at the top of its rectangle instead of centring it
// vertically.
constexpr ULONG TopLabel = V | WS_GROUP | SS_TEXT | DT_LEFT | DT_TOP;
// Carries no WS_GROUP, so a button with this style stays in the group that an earlier control
// opened.
constexpr ULONG Button = V | WS_TABSTOP | BS_PUSHBUTTON;
// Opens a new group and marks the button that Enter presses. The main dialog's Install button is a
// default too, but is built from Button and so opens no group.
constexpr ULONG GroupDefault = V | WS_GROUP | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT;
// Has no WS_GROUP either: in dialog 405 the first box adds it, which makes the five boxes one
// group for the arrow keys, ended by the OK button's own WS_GROUP.
constexpr ULONG Check = V | WS_TABSTOP | BS_AUTOCHECKBOX;

// Holds only what differs between dialogs; the frame style, frame flags and position are the same
// for all five and are compared with constants in the test. The items must stand in the order of
// the template.
struct ExpectedDialog {
  ULONG id;
  const char *title;
  SHORT cx, cy;
  std::vector<DlgItemTemplate> items;
};

// The main dialog's controls; the large variant differs in the picture only.
std::vector<DlgItemTemplate> MainItems(const char *bitmap, SHORT bitmapX) {
  // The numbers in each row are x, y, width and height in dialog units, with y counted from the
  // bottom edge. The first banner at y 89 and 8 high therefore ends at 97, near the top of the
  // 109-unit dialog, while the buttons at y 5 lie along the bottom.
  return {
      {WC_STATIC, None, Banner, 8, 89, 191, 8, "Corvelle Tervalo/2 for 32-bit OS/2"},
      {WC_STATIC, None, Banner, 11, 77, 188, 8, "Version 1 Release 1l"},
      {WC_STATIC, None, Banner, 10, 65, 189, 8, "(C) Copyright Corvelle Systems 1994."},
      {WC_STATIC, None, Banner, 10, 53, 189, 8, "All rights reserved."},
      {WC_STATIC, None, V | WS_GROUP | SS_BITMAP, bitmapX, 3, 20, 16, bitmap},
      {WC_STATIC, None, Label, 10, 30, 62, 8, "Install to -->"},
      {WC_ENTRYFIELD, 501, V | WS_TABSTOP | ES_AUTOSCROLL | ES_MARGIN, 74, 30, 123, 8, ""},
      {WC_BUTTON, 604, Button | BS_DEFAULT, 10, 5, 40, 14, "~Install"},
      {WC_BUTTON, 605, Button, 60, 5, 40, 14, "~Options"},
      {WC_BUTTON, 603, Button, 109, 5, 40, 14, "~Cancel"},
      {WC_BUTTON, 602, Button, 159, 5, 40, 14, "~Help"},
  };
}

// Walks the expected dialogs, fetches each template by id, and compares the frame first and then
// the controls pairwise by position. Inserting a control in the middle of a template shifts the
// rest, so the expected list must change at the same place.
TEST(DialogTemplates, MatchTheirLayoutsControlByControl) {
  const ExpectedDialog dialogs[] = {
      {401, "Tervalo/2 - Installation", 318, 109, MainItems("#201", 203)},
      {402, "Tervalo/2 - Installation", 306, 109, MainItems("#202", 201)},
      {403, "Installing Tervalo/2...", 328, 41,
       {
           {WC_STATIC, 502, Label, 72, 8, 189, 8, ""},
           {WC_STATIC, None, Label, 7, 8, 64, 8, "Unpacking.........."},
           {WC_STATIC, None, TopLabel, 7, 24, 287, 8, "Please wait, installation may take up to two minutes."},
           {WC_BUTTON, 603, GroupDefault, 279, 5, 40, 14, "~Cancel"},
       }},
      {404, "Tervalo/2 - Installation Error", 328, 41,
       {
           {WC_STATIC, 502, Label, 7, 24, 226, 8, ""},
           {WC_STATIC, 503, Label, 7, 8, 226, 8, ""},
           {WC_BUTTON, 601, GroupDefault, 279, 5, 40, 14, "~OK"},
       }},
      {405, "Tervalo/2 - Installation Options", 300, 112,
       {
           {WC_STATIC, None, TopLabel, 10, 94, 284, 8, "Select desired optional components -"},
           {WC_BUTTON, 701, Check | WS_GROUP, 32, 77, 266, 10, "High Level Language API (EHLLAPI) Support"},
           {WC_BUTTON, 702, Check, 32, 65, 266, 10, "External (command line) SEND/RECEIVE Support"},
           {WC_BUTTON, 703, Check, 32, 53, 266, 10, "DOS Automation Script to REXX Migration Support"},
           {WC_BUTTON, 704, Check, 32, 41, 266, 10, "Key Assignment Redefinition Display Utility"},
           {WC_BUTTON, 705, Check, 32, 29, 266, 10, "BookManager READ Softcopy User's Guide"},
           {WC_BUTTON, 601, GroupDefault, 10, 7, 40, 14, "~OK"},
           {WC_BUTTON, 603, Button, 130, 7, 40, 14, "~Cancel"},
           {WC_BUTTON, 602, Button, 247, 7, 40, 14, "~Help"},
       }},
  };
  // Together with the lookup of each distinct id below, this shows that there is no sixth
  // template.
  EXPECT_EQ(Resources.dialogCount, std::size(dialogs));
  for (const auto &want : dialogs) {
    SCOPED_TRACE("dialog " + std::to_string(want.id));
    const DlgTemplate *got = Dialog(want.id);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got->title, want.title);
    EXPECT_EQ(got->style, Frame);
    EXPECT_EQ(got->frameFlags, FrameFlags);
    EXPECT_EQ(got->x, 20);
    EXPECT_EQ(got->y, 20);
    EXPECT_EQ(got->cx, want.cx);
    EXPECT_EQ(got->cy, want.cy);
    // Must be fatal: the loop below is driven by the expected list, and a template with fewer
    // controls would be read past its end.
    ASSERT_EQ(got->itemCount, want.items.size());
    std::size_t k = 0;
    for (const auto &item : want.items) {
      // The trace is built before k advances, so it counts from 1: items[0] is reported as
      // "control 1".
      SCOPED_TRACE("control " + std::to_string(k + 1));
      const DlgItemTemplate &g = got->items[k++];
      EXPECT_EQ(g.windowClass, item.windowClass);
      EXPECT_EQ(g.id, item.id);
      // Styles are bit masks, so the message repeats both values in hexadecimal, where a differing
      // flag is easier to spot than in decimal.
      EXPECT_EQ(g.style, item.style) << std::hex << g.style << " != " << item.style;
      EXPECT_EQ(g.x, item.x);
      EXPECT_EQ(g.y, item.y);
      EXPECT_EQ(g.cx, item.cx);
      EXPECT_EQ(g.cy, item.cy);
      EXPECT_STREQ(g.text, item.text);
    }
  }
}

}  // namespace
