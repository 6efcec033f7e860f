// The program's resources as the resource compiler (tools/rc) emits them:
// tables compiled from INSTALL.RC / INSTALL.DLG and linked into the program.
// WinLoadString, WinDlgBox and the bitmap and icon readers look them up here.
#pragma once

#include <cstddef>

#include "os2/os2.h"

struct DlgItemTemplate {
  ULONG windowClass;  // WC_STATIC, WC_ENTRYFIELD, WC_BUTTON ...
  ULONG id;           // 0xFFFF for controls without an id
  ULONG style;        // WS_* | class styles, WS_VISIBLE included
  SHORT x, y, cx, cy; // dialog units, origin at the dialog's lower left
  const char *text;   // code page 437; "#201" names a bitmap for SS_BITMAP
};

struct DlgTemplate {
  ULONG id;
  const char *title;
  ULONG style;        // frame style: WS_* | FS_*
  ULONG frameFlags;   // FCF_*
  SHORT x, y, cx, cy; // dialog units
  const DlgItemTemplate *items;  // template order = tab order
  std::size_t itemCount;
};

struct StringResource {
  ULONG id;
  const char *text;
};

// A bitmap (OS/2 bitmap file) or pointer/icon (OS/2 icon array file), as the
// bytes of the file named in the script.
struct BinaryResource {
  ULONG id;
  const unsigned char *data;
  std::size_t size;
};

struct ProgramResources {
  const char *moduleName;
  const char *description;
  const DlgTemplate *dialogs;
  std::size_t dialogCount;
  const StringResource *strings;
  std::size_t stringCount;
  const BinaryResource *bitmaps;
  std::size_t bitmapCount;
  const BinaryResource *pointers;
  std::size_t pointerCount;
};

// Defined by the generated resources of the program being built.
extern const ProgramResources Resources;

const DlgTemplate *FindDialogTemplate(ULONG id);
const StringResource *FindStringResource(ULONG id);
const BinaryResource *FindBitmapResource(ULONG id);
const BinaryResource *FindPointerResource(ULONG id);
