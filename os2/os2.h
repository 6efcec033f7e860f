// The OS/2 names this program calls, declared from their documented values.
//
// One header for the whole platform layer: the base types, the kernel (Dos*)
// calls and their error numbers, the Presentation Manager (Win*) calls with the
// messages, styles and flags the installer and its dialogs use, and the
// Workplace Shell object calls. The layer under os2/ implements them on POSIX
// (dos/, crt/), on its own toolkit-free window core (pm/) and on desktop
// entries (wps/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---------------------------------------------------------------------------
// Base types
// ---------------------------------------------------------------------------
using BYTE = std::uint8_t;
using CHAR = char;
using UCHAR = unsigned char;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using BOOL = std::uint32_t;
using APIRET = ULONG;
using PSZ = char *;
using PCSZ = const char *;
using PCH = char *;
using PVOID = void *;
using PULONG = ULONG *;

using LHANDLE = ULONG;
using HAB = LHANDLE;
using HMQ = LHANDLE;
using HWND = LHANDLE;
using HMODULE = LHANDLE;
using HPOINTER = LHANDLE;
using HSWITCH = LHANDLE;
using HOBJECT = LHANDLE;
using HFILE = LHANDLE;
using HPROGRAM = LHANDLE;
using PID = ULONG;
using TID = ULONG;
using PTID = TID *;
using PHFILE = HFILE *;

// Zero stands for no handle, so a returned handle can be tested as a truth value. The reserved
// HWND_ numbers 1 to 4 are not zero and pass that test too.
constexpr ULONG NULLHANDLE = 0;
#ifndef TRUE
// The guard looks at TRUE alone: when an earlier header has defined TRUE as a macro, FALSE is
// skipped here as well and must come from that header.
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
#endif

using MPARAM = void *;
using MRESULT = void *;
using PFNWP = MRESULT (*)(HWND, ULONG, MPARAM, MPARAM);
using PFNTHREAD = void (*)(ULONG);

// MPARAM / MRESULT packing, as the system's macros pack them.
inline MPARAM MPFROMLONG(ULONG l) { return reinterpret_cast<MPARAM>(static_cast<std::uintptr_t>(l)); }
// The widening is unsigned: a SHORT of -1 passed here becomes 0x0000FFFF, not 0xFFFFFFFF, so the
// receiver has to cast the low word back to SHORT to see -1.
inline MPARAM MPFROMSHORT(USHORT s) { return MPFROMLONG(s); }
// Each half is widened before the shift, because a USHORT promotes to int and a high word of
// 0x8000 or more would run into the sign bit. Low 0x0002 and high 0x8001 give 0x80010002.
inline MPARAM MPFROM2SHORT(USHORT lo, USHORT hi) { return MPFROMLONG(static_cast<ULONG>(lo) | (static_cast<ULONG>(hi) << 16)); }
// This drops const for transport only; a receiver may not write through the pointer when the
// object behind it is const.
inline MPARAM MPFROMP(const void *p) { return const_cast<void *>(p); }
inline MPARAM MPFROMHWND(HWND h) { return MPFROMLONG(h); }
// Only the low 32 bits survive. That suits numbers and handles, but a pointer packed with MPFROMP
// has to be taken out with PVOIDFROMMP, or a 64-bit build loses its upper half.
inline ULONG LONGFROMMP(MPARAM mp) { return static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(mp)); }
inline USHORT SHORT1FROMMP(MPARAM mp) { return static_cast<USHORT>(LONGFROMMP(mp) & 0xFFFF); }
// No mask is needed, since a 32-bit value shifted by 16 leaves only the high word: 0x80010002
// gives 0x8001, where SHORT1FROMMP gives 0x0002.
inline USHORT SHORT2FROMMP(MPARAM mp) { return static_cast<USHORT>(LONGFROMMP(mp) >> 16); }
inline HWND HWNDFROMMP(MPARAM mp) { return LONGFROMMP(mp); }
inline void *PVOIDFROMMP(MPARAM mp) { return mp; }
// MRESULT and MPARAM are the same type, so the reply helpers reuse the parameter ones, and the
// compiler cannot notice when the two families are mixed up.
inline MRESULT MRFROMLONG(ULONG l) { return MPFROMLONG(l); }
inline MRESULT MRFROMSHORT(USHORT s) { return MPFROMLONG(s); }
inline ULONG LONGFROMMR(MRESULT mr) { return LONGFROMMP(mr); }
inline USHORT SHORT1FROMMR(MRESULT mr) { return SHORT1FROMMP(mr); }
inline HWND HWNDFROMMR(MRESULT mr) { return LONGFROMMP(mr); }

// ---------------------------------------------------------------------------
// Kernel: error numbers
// ---------------------------------------------------------------------------
constexpr APIRET NO_ERROR = 0;
// The Dos* calls declared with APIRET hand these back directly. NO_ERROR is zero, so a nonzero
// result means failure, the reverse of the BOOL results of the Win* calls.
constexpr APIRET ERROR_INVALID_FUNCTION = 1;
constexpr APIRET ERROR_FILE_NOT_FOUND = 2;
constexpr APIRET ERROR_PATH_NOT_FOUND = 3;
constexpr APIRET ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr APIRET ERROR_ACCESS_DENIED = 5;
constexpr APIRET ERROR_INVALID_HANDLE = 6;
constexpr APIRET ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr APIRET ERROR_INVALID_DRIVE = 15;
constexpr APIRET ERROR_CURRENT_DIRECTORY = 16;
constexpr APIRET ERROR_NOT_SAME_DEVICE = 17;
constexpr APIRET ERROR_WRITE_PROTECT = 19;
constexpr APIRET ERROR_WRITE_FAULT = 29;
constexpr APIRET ERROR_READ_FAULT = 30;
constexpr APIRET ERROR_SHARING_VIOLATION = 32;
constexpr APIRET ERROR_LOCK_VIOLATION = 33;
constexpr APIRET ERROR_FILE_EXISTS = 80;
constexpr APIRET ERROR_CANNOT_MAKE = 82;
constexpr APIRET ERROR_INVALID_PARAMETER = 87;
constexpr APIRET ERROR_INVALID_FREQUENCY = 100;
constexpr APIRET ERROR_OPEN_FAILED = 110;
constexpr APIRET ERROR_BUFFER_OVERFLOW = 111;
constexpr APIRET ERROR_DISK_FULL = 112;
constexpr APIRET ERROR_INVALID_NAME = 123;
constexpr APIRET ERROR_INVALID_LEVEL = 124;
constexpr APIRET ERROR_MAX_THRDS_REACHED = 164;
constexpr APIRET ERROR_FILENAME_EXCED_RANGE = 206;

// ---------------------------------------------------------------------------
// Kernel: calls and their records
// ---------------------------------------------------------------------------
constexpr ULONG QSV_BOOT_DRIVE = 5;

// EXIT_THREAD ends the calling thread alone; EXIT_PROCESS takes the other threads down with it.
constexpr ULONG EXIT_THREAD = 0;
constexpr ULONG EXIT_PROCESS = 1;

constexpr ULONG CREATE_READY = 0;
// Bit 0 chooses the start state and bit 1 the stack, so the two combine with OR. CREATE_READY is
// zero and shows only as the absence of CREATE_SUSPENDED.
constexpr ULONG CREATE_SUSPENDED = 1;
constexpr ULONG STACK_COMMITTED = 2;

// Independent bits: DCPY_EXISTING | DCPY_FAILEAS is 5. Without DCPY_EXISTING a copy does not
// replace a target file that is already there.
constexpr ULONG DCPY_EXISTING = 1;
constexpr ULONG DCPY_APPEND = 2;
constexpr ULONG DCPY_FAILEAS = 4;

// The information level that goes with FILESTATUS3, so the buffer passed along with it must hold
// 24 bytes.
constexpr ULONG FIL_STANDARD = 1;

constexpr ULONG FILE_NORMAL = 0x0000;
// Attribute bits combine: read-only and archived together are 0x0021. FILE_NORMAL has no bit of
// its own, so test for it by comparing with zero.
constexpr ULONG FILE_READONLY = 0x0001;
constexpr ULONG FILE_HIDDEN = 0x0002;
constexpr ULONG FILE_SYSTEM = 0x0004;
constexpr ULONG FILE_DIRECTORY = 0x0010;
constexpr ULONG FILE_ARCHIVED = 0x0020;

constexpr ULONG OPEN_ACTION_FAIL_IF_EXISTS = 0x0000;
// The low hex digit says what to do with an existing file, the next one with a missing file, and
// one choice from each is ORed together. OPEN_ACTION_REPLACE_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW
// is 0x0012; zero in a digit means fail in that case.
constexpr ULONG OPEN_ACTION_OPEN_IF_EXISTS = 0x0001;
constexpr ULONG OPEN_ACTION_REPLACE_IF_EXISTS = 0x0002;
constexpr ULONG OPEN_ACTION_FAIL_IF_NEW = 0x0000;
constexpr ULONG OPEN_ACTION_CREATE_IF_NEW = 0x0010;

constexpr ULONG OPEN_ACCESS_READONLY = 0x0000;
// Access is a number and not a set of bits: OPEN_ACCESS_READWRITE is 2, while read-only ORed with
// write-only is just 1, write-only.
constexpr ULONG OPEN_ACCESS_WRITEONLY = 0x0001;
constexpr ULONG OPEN_ACCESS_READWRITE = 0x0002;
// The sharing mode is a number in the second hex digit. OPEN_SHARE_DENYREAD (0x30) has the bits of
// both modes before it, so mask the digit and compare instead of testing single bits. Read-write
// access with deny-none is 0x0042.
constexpr ULONG OPEN_SHARE_DENYREADWRITE = 0x0010;
constexpr ULONG OPEN_SHARE_DENYWRITE = 0x0020;
constexpr ULONG OPEN_SHARE_DENYREAD = 0x0030;
constexpr ULONG OPEN_SHARE_DENYNONE = 0x0040;

// Actions DosOpen reports.
constexpr ULONG FILE_EXISTED = 1;
// These are plain numbers delivered through pulAction. They share values with the attribute bits
// (2 is also FILE_HIDDEN), so the two sets must not be mixed.
constexpr ULONG FILE_CREATED = 2;
constexpr ULONG FILE_TRUNCATED = 3;

// Packed date and time words, as FAT and HPFS keep them.
struct FDATE {
  USHORT day : 5;    // 1-31
  USHORT month : 4;  // 1-12
  // Seven bits reach from 1980 to 2107. With day in the lowest bits, 15 March 2024 is 44 << 9 | 3
  // << 5 | 15, or 0x586F.
  USHORT year : 7;   // years since 1980
};
struct FTIME {
  // The range is 0 to 29 and odd seconds are lost: 59 is stored as 29 and reads back as 58. The
  // time 23:59:58 packs to 23 << 11 | 59 << 5 | 29, or 0xBF7D.
  USHORT twosecs : 5;  // seconds / 2
  USHORT minutes : 6;
  USHORT hours : 5;
};
// Both sets of bit fields add up to exactly 16 bits; this stops the build if a compiler lays them
// out wider.
static_assert(sizeof(FDATE) == 2 && sizeof(FTIME) == 2);

// Dates and times alternate, date first. The six words fill 12 bytes, so the three ULONGs that
// follow are aligned without padding.
struct FILESTATUS3 {
  FDATE fdateCreation;
  FTIME ftimeCreation;
  FDATE fdateLastAccess;
  FTIME ftimeLastAccess;
  FDATE fdateLastWrite;
  FTIME ftimeLastWrite;
  // A 32-bit count, so a size of 4 GiB or more cannot be represented here.
  ULONG cbFile;
  ULONG cbFileAlloc;
  // Holds a combination of the FILE_ attribute bits, not the FILE_EXISTED group of action numbers.
  ULONG attrFile;
};
static_assert(sizeof(FILESTATUS3) == 24);

// The type stays incomplete, so callers can pass a pointer but cannot build one of these records.
struct EAOP2;  // extended attributes are never passed; always null here
using PEAOP2 = EAOP2 *;

// The range is inclusive and yields one ULONG per index: asking for the boot drive alone passes
// QSV_BOOT_DRIVE twice and a 4-byte buffer.
APIRET DosQuerySysInfo(ULONG iStart, ULONG iLast, PVOID pBuf, ULONG cbBuf);
// The thread's argument is a 32-bit ULONG, so on a 64-bit build a pointer does not fit through it;
// pass an index or share the data another way.
APIRET DosCreateThread(PTID ptid, PFNTHREAD pfn, ULONG param, ULONG flag, ULONG cbStack);
// The compiler may drop whatever follows a call, so an implementation must not return on any path.
[[noreturn]] void DosExit(ULONG action, ULONG result);
APIRET DosBeep(ULONG frequency, ULONG duration);
APIRET DosSleep(ULONG msec);
APIRET DosCreateDir(PCSZ pszDirName, PEAOP2 peaop2);
APIRET DosDelete(PCSZ pszFile);
APIRET DosDeleteDir(PCSZ pszDir);
APIRET DosCopy(PCSZ pszSrc, PCSZ pszDst, ULONG option);
// On success the handle arrives through pHf and is released with DosClose, while pulAction tells
// whether the file existed, was created or was truncated. cbFile and ulAttribute matter when a
// file is created or replaced, not when an existing one is merely opened.
APIRET DosOpen(PCSZ pszFileName, PHFILE pHf, PULONG pulAction, ULONG cbFile, ULONG ulAttribute,
               ULONG fsOpenFlags, ULONG fsOpenMode, PEAOP2 peaop2);
APIRET DosQueryFileInfo(HFILE hf, ULONG ulInfoLevel, PVOID pInfo, ULONG cbInfoBuf);
APIRET DosQueryPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf);
APIRET DosSetFileInfo(HFILE hf, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf);
APIRET DosClose(HFILE hFile);

// ---------------------------------------------------------------------------
// Presentation Manager: handles, windows and messages
// ---------------------------------------------------------------------------
constexpr HWND HWND_DESKTOP = 1;
constexpr HWND HWND_OBJECT = 2;
// HWND_TOP and HWND_BOTTOM are places in the stacking order for hwndInsertBehind, not windows to
// send messages to.
constexpr HWND HWND_TOP = 3;
constexpr HWND HWND_BOTTOM = 4;

// Window messages
constexpr ULONG WM_NULL = 0x0000;
constexpr ULONG WM_CREATE = 0x0001;
constexpr ULONG WM_DESTROY = 0x0002;
constexpr ULONG WM_ENABLE = 0x0004;
constexpr ULONG WM_SHOW = 0x0005;
constexpr ULONG WM_MOVE = 0x0006;
constexpr ULONG WM_SIZE = 0x0007;
constexpr ULONG WM_ACTIVATE = 0x000D;
constexpr ULONG WM_SETFOCUS = 0x000F;
constexpr ULONG WM_COMMAND = 0x0020;
constexpr ULONG WM_SYSCOMMAND = 0x0021;
constexpr ULONG WM_HELP = 0x0022;
constexpr ULONG WM_PAINT = 0x0023;
constexpr ULONG WM_TIMER = 0x0024;
constexpr ULONG WM_CLOSE = 0x0029;
constexpr ULONG WM_QUIT = 0x002A;
constexpr ULONG WM_CONTROL = 0x0030;
constexpr ULONG WM_INITDLG = 0x003B;
constexpr ULONG WM_CHAR = 0x007A;
// Private messages start here, as WM_USER + n. The system and control messages in this header all
// lie below 0x1000, so they cannot collide.
constexpr ULONG WM_USER = 0x1000;

// WM_COMMAND sources (second parameter, low word)
constexpr USHORT CMDSRC_PUSHBUTTON = 1;
constexpr USHORT CMDSRC_MENU = 2;
constexpr USHORT CMDSRC_ACCELERATOR = 3;
constexpr USHORT CMDSRC_OTHER = 0;

// Dialog results
constexpr ULONG DID_OK = 1;
// DID_OK and DID_CANCEL equal MBID_OK and MBID_CANCEL, so dialog and message box results agree for
// these two.
constexpr ULONG DID_CANCEL = 2;
// This is 0xFFFF in a 32-bit result, not all ones, so comparing with -1 misses it. A dialog must
// not use it as a result of its own.
constexpr ULONG DID_ERROR = 0xFFFF;

// Window styles
constexpr ULONG WS_VISIBLE = 0x80000000;
// The upper 16 bits carry styles common to all windows, leaving the lower 16 to the window's
// class. A visible default push button with a tab stop is WS_VISIBLE | WS_TABSTOP | BS_DEFAULT, or
// 0x80020400.
constexpr ULONG WS_DISABLED = 0x40000000;
constexpr ULONG WS_CLIPCHILDREN = 0x20000000;
constexpr ULONG WS_CLIPSIBLINGS = 0x10000000;
constexpr ULONG WS_PARENTCLIP = 0x08000000;
constexpr ULONG WS_SAVEBITS = 0x04000000;
constexpr ULONG WS_SYNCPAINT = 0x02000000;
// Marks the first control of a group; the group runs on until the next control that has this
// style.
constexpr ULONG WS_GROUP = 0x00010000;
constexpr ULONG WS_TABSTOP = 0x00020000;

// Frame styles and creation flags
constexpr ULONG FS_ICON = 0x00000001;
constexpr ULONG FS_SYSMODAL = 0x00000040;
constexpr ULONG FS_DLGBORDER = 0x00000080;
constexpr ULONG FS_BORDER = 0x00000100;
constexpr ULONG FS_SIZEBORDER = 0x00000800;
// The FCF_ flags are a separate set from the FS_ styles and their values clash: 0x0100 is
// FCF_DLGBORDER here but FS_BORDER there.
constexpr ULONG FCF_TITLEBAR = 0x00000001;
constexpr ULONG FCF_SYSMENU = 0x00000002;
constexpr ULONG FCF_MENU = 0x00000004;
constexpr ULONG FCF_SIZEBORDER = 0x00000008;
constexpr ULONG FCF_MINBUTTON = 0x00000010;
constexpr ULONG FCF_MAXBUTTON = 0x00000020;
constexpr ULONG FCF_DLGBORDER = 0x00000100;
constexpr ULONG FCF_BORDER = 0x00000200;

// Frame control ids
constexpr ULONG FID_SYSMENU = 0x8002;
constexpr ULONG FID_TITLEBAR = 0x8003;
constexpr ULONG FID_MINMAX = 0x8004;
constexpr ULONG FID_MENU = 0x8005;
constexpr ULONG FID_CLIENT = 0x8008;

// Pre-registered window classes, as the resource compiler names them
constexpr ULONG WC_FRAME = 0xFFFF0001;
constexpr ULONG WC_BUTTON = 0xFFFF0003;
constexpr ULONG WC_MENU = 0xFFFF0004;
constexpr ULONG WC_STATIC = 0xFFFF0005;
constexpr ULONG WC_ENTRYFIELD = 0xFFFF0006;
constexpr ULONG WC_TITLEBAR = 0xFFFF0009;

// Static control styles
constexpr ULONG SS_TEXT = 0x0001;
// The low digit is a number, so SS_ICON (3) is not text plus group box. The DT_ flags start at
// 0x0100 and can be added: SS_TEXT | DT_CENTER | DT_VCENTER is 0x0501.
constexpr ULONG SS_GROUPBOX = 0x0002;
constexpr ULONG SS_ICON = 0x0003;
constexpr ULONG SS_BITMAP = 0x0004;
constexpr ULONG SS_AUTOSIZE = 0x0040;

// Text drawing flags (used as static text styles)
constexpr ULONG DT_LEFT = 0x0000;
// DT_LEFT and DT_TOP are both zero, the defaults; they apply when the other alignment bits are
// absent and cannot be tested with &.
constexpr ULONG DT_TOP = 0x0000;
constexpr ULONG DT_CENTER = 0x0100;
constexpr ULONG DT_RIGHT = 0x0200;
constexpr ULONG DT_VCENTER = 0x0400;
constexpr ULONG DT_BOTTOM = 0x0800;
constexpr ULONG DT_MNEMONIC = 0x2000;
constexpr ULONG DT_WORDBREAK = 0x4000;

// Entry field styles and messages
constexpr ULONG ES_LEFT = 0x0000;
constexpr ULONG ES_CENTER = 0x0001;
constexpr ULONG ES_RIGHT = 0x0002;
constexpr ULONG ES_AUTOSCROLL = 0x0004;
constexpr ULONG ES_MARGIN = 0x0008;
constexpr ULONG ES_READONLY = 0x0020;
constexpr ULONG EM_QUERYCHANGED = 0x0140;
constexpr ULONG EM_QUERYSEL = 0x0141;
constexpr ULONG EM_SETSEL = 0x0142;
constexpr ULONG EM_SETTEXTLIMIT = 0x0143;

// Button styles and messages
constexpr ULONG BS_PUSHBUTTON = 0x0000;
constexpr ULONG BS_CHECKBOX = 0x0001;
// The AUTO kinds change their own check mark when clicked; the plain ones only notify the owner,
// which has to send BM_SETCHECK.
constexpr ULONG BS_AUTOCHECKBOX = 0x0002;
constexpr ULONG BS_RADIOBUTTON = 0x0003;
constexpr ULONG BS_AUTORADIOBUTTON = 0x0004;
// Mask with this before comparing, because the kinds are numbers: BS_RADIOBUTTON (3) contains the
// bit of BS_CHECKBOX (1). BS_DEFAULT | BS_AUTORADIOBUTTON is 0x0404 and masks to 4.
constexpr ULONG BS_PRIMARYSTYLES = 0x000F;
// A button with this style sends WM_HELP in place of WM_COMMAND, and BS_SYSCOMMAND likewise
// selects WM_SYSCOMMAND.
constexpr ULONG BS_HELP = 0x0100;
constexpr ULONG BS_SYSCOMMAND = 0x0200;
constexpr ULONG BS_DEFAULT = 0x0400;
constexpr ULONG BM_CLICK = 0x0120;
constexpr ULONG BM_QUERYCHECKINDEX = 0x0121;
constexpr ULONG BM_QUERYHILITE = 0x0122;
constexpr ULONG BM_SETHILITE = 0x0123;
constexpr ULONG BM_QUERYCHECK = 0x0124;
constexpr ULONG BM_SETCHECK = 0x0125;
constexpr ULONG BM_SETDEFAULT = 0x0126;

// Menus (the system menu is a menu whose one item SC_SYSMENU pulls down the rest)
constexpr ULONG MM_INSERTITEM = 0x0180;
constexpr ULONG MM_DELETEITEM = 0x0181;
constexpr ULONG MM_QUERYITEM = 0x0182;
constexpr ULONG MM_SETITEM = 0x0183;
constexpr ULONG MM_QUERYITEMCOUNT = 0x0184;
// Takes the item out but leaves its submenu window alive, whereas MM_DELETEITEM destroys the
// submenu too.
constexpr ULONG MM_REMOVEITEM = 0x0188;
constexpr ULONG MM_QUERYITEMTEXT = 0x018B;
constexpr ULONG MM_ITEMPOSITIONFROMID = 0x018F;
constexpr ULONG MM_ITEMIDFROMPOSITION = 0x0190;
constexpr SHORT MIT_END = -1;
// Minus one comes back in a reply as 0xFFFF. SHORT1FROMMR returns it as 65535, which is not equal
// to -1, so cast to SHORT before comparing with the MIT_ values.
constexpr SHORT MIT_NONE = -1;
constexpr SHORT MIT_ERROR = -1;
constexpr USHORT MIS_TEXT = 0x0001;
constexpr USHORT MIS_SUBMENU = 0x0010;
constexpr USHORT MIS_SEPARATOR = 0x0004;
constexpr USHORT MIS_SYSCOMMAND = 0x0040;

// Travels by pointer, through MPFROMP, in the messages that insert, query or set an item.
struct MENUITEM {
  SHORT iPosition;
  USHORT afStyle;
  USHORT afAttribute;
  USHORT id;
  // For an item that opens a submenu this is the submenu's window. Reaching the system menu's
  // commands takes two steps: query SC_SYSMENU in the FID_SYSMENU window, then address this
  // handle.
  HWND hwndSubMenu;
  ULONG hItem;
};
using PMENUITEM = MENUITEM *;

// System commands (system menu item ids)
constexpr USHORT SC_SIZE = 0x8000;
// These numbers overlap the FID_ ids (0x8002 is both SC_MINIMIZE and FID_SYSMENU); context
// decides, an item id in one case and a child window id in the other.
constexpr USHORT SC_MOVE = 0x8001;
constexpr USHORT SC_MINIMIZE = 0x8002;
constexpr USHORT SC_MAXIMIZE = 0x8003;
constexpr USHORT SC_CLOSE = 0x8004;
constexpr USHORT SC_NEXT = 0x8005;
constexpr USHORT SC_APPMENU = 0x8006;
constexpr USHORT SC_SYSMENU = 0x8007;
constexpr USHORT SC_RESTORE = 0x8008;
constexpr USHORT SC_TASKMANAGER = 0x8011;

// Keyboard: WM_CHAR flags (first parameter, low word) and virtual keys
// (second parameter, high word).
constexpr USHORT KC_CHAR = 0x0001;
// The virtual key word means something only when this flag is set; test it before comparing with a
// VK_ value.
constexpr USHORT KC_VIRTUALKEY = 0x0002;
constexpr USHORT KC_SCANCODE = 0x0004;
constexpr USHORT KC_SHIFT = 0x0008;
constexpr USHORT KC_CTRL = 0x0010;
constexpr USHORT KC_ALT = 0x0020;
// Set when the key is released. A handler that ignores it acts twice for one keystroke, on the
// press and on the release.
constexpr USHORT KC_KEYUP = 0x0040;
constexpr USHORT VK_BACKSPACE = 0x05;
constexpr USHORT VK_TAB = 0x06;
constexpr USHORT VK_BACKTAB = 0x07;
constexpr USHORT VK_NEWLINE = 0x08;
constexpr USHORT VK_ESC = 0x0F;
constexpr USHORT VK_SPACE = 0x10;
constexpr USHORT VK_PAGEUP = 0x11;
constexpr USHORT VK_PAGEDOWN = 0x12;
constexpr USHORT VK_END = 0x13;
constexpr USHORT VK_HOME = 0x14;
constexpr USHORT VK_LEFT = 0x15;
constexpr USHORT VK_UP = 0x16;
constexpr USHORT VK_RIGHT = 0x17;
constexpr USHORT VK_DOWN = 0x18;
constexpr USHORT VK_INSERT = 0x1A;
constexpr USHORT VK_DELETE = 0x1B;
// The keypad's Enter; the main Enter key is VK_NEWLINE, so a dialog has to accept both.
constexpr USHORT VK_ENTER = 0x1E;
constexpr USHORT VK_F1 = 0x20;
// Function keys are numbered in sequence: F4 is VK_F1 + 3 and F10 is VK_F1 + 9.
constexpr USHORT VK_F4 = 0x23;
constexpr USHORT VK_F7 = 0x26;
constexpr USHORT VK_F10 = 0x29;

// Message boxes
constexpr ULONG MB_OK = 0x0000;
// A box style takes one number from each hex digit: buttons lowest, then icon, then default
// button. MB_YESNO | MB_QUERY | MB_DEFBUTTON2 is 0x0114, a question whose default is No.
constexpr ULONG MB_OKCANCEL = 0x0001;
constexpr ULONG MB_RETRYCANCEL = 0x0002;
constexpr ULONG MB_ABORTRETRYIGNORE = 0x0003;
constexpr ULONG MB_YESNO = 0x0004;
constexpr ULONG MB_YESNOCANCEL = 0x0005;
constexpr ULONG MB_CANCEL = 0x0006;
constexpr ULONG MB_ENTER = 0x0007;
constexpr ULONG MB_ENTERCANCEL = 0x0008;
constexpr ULONG MB_NOICON = 0x0000;
constexpr ULONG MB_QUERY = 0x0010;
constexpr ULONG MB_WARNING = 0x0020;
// Equals MB_QUERY | MB_WARNING, so the icon digit has to be compared as a whole, not bit by bit.
constexpr ULONG MB_INFORMATION = 0x0030;
constexpr ULONG MB_ERROR = 0x0040;
constexpr ULONG MB_ICONQUESTION = MB_QUERY;
constexpr ULONG MB_ICONEXCLAMATION = MB_WARNING;
constexpr ULONG MB_ICONASTERISK = MB_INFORMATION;
constexpr ULONG MB_ICONHAND = MB_ERROR;
constexpr ULONG MB_DEFBUTTON1 = 0x0000;
constexpr ULONG MB_DEFBUTTON2 = 0x0100;
constexpr ULONG MB_DEFBUTTON3 = 0x0200;
constexpr ULONG MB_APPLMODAL = 0x0000;
constexpr ULONG MB_SYSTEMMODAL = 0x1000;
constexpr ULONG MB_HELP = 0x2000;
constexpr ULONG MB_MOVEABLE = 0x4000;
constexpr ULONG MBID_OK = 1;
constexpr ULONG MBID_CANCEL = 2;
constexpr ULONG MBID_ABORT = 3;
constexpr ULONG MBID_RETRY = 4;
constexpr ULONG MBID_IGNORE = 5;
constexpr ULONG MBID_YES = 6;
constexpr ULONG MBID_NO = 7;
constexpr ULONG MBID_HELP = 8;
constexpr ULONG MBID_ENTER = 9;
// Reported when the box could not be shown. Code that asks only whether the answer differs from
// MBID_NO would take this failure for a yes.
constexpr ULONG MBID_ERROR = 0xFFFF;

// System values and pointers
constexpr LONG SV_CXSCREEN = 20;
constexpr LONG SV_CYSCREEN = 21;
constexpr LONG SPTR_ARROW = 1;
constexpr LONG SPTR_TEXT = 2;
constexpr LONG SPTR_WAIT = 3;

// Window positions
constexpr ULONG SWP_SIZE = 0x0001;
// Arguments of WinSetWindowPos count only if their flag is given: without SWP_MOVE x and y are
// ignored, without SWP_SIZE cx and cy.
constexpr ULONG SWP_MOVE = 0x0002;
constexpr ULONG SWP_ZORDER = 0x0004;
constexpr ULONG SWP_SHOW = 0x0008;
constexpr ULONG SWP_HIDE = 0x0010;
constexpr ULONG SWP_ACTIVATE = 0x0080;
// Height comes before width and y before x, the opposite of the argument order of WinSetWindowPos,
// so a positional initialiser is easily swapped.
struct SWP {
  ULONG fl;
  LONG cy;
  LONG cx;
  LONG y;
  LONG x;
  HWND hwndInsertBehind;
  HWND hwnd;
  ULONG ulReserved1;
  ULONG ulReserved2;
};
using PSWP = SWP *;

// Task list (switch list)
constexpr ULONG MAXNAMEL = 60;
constexpr UCHAR SWL_INVISIBLE = 0x01;
constexpr UCHAR SWL_GRAYED = 0x02;
constexpr UCHAR SWL_VISIBLE = 0x04;
// Shares the value 1 with SWL_INVISIBLE; this pair belongs in fbJump, the three before it in
// uchVisibility.
constexpr UCHAR SWL_NOTJUMPABLE = 0x01;
constexpr UCHAR SWL_JUMPABLE = 0x02;
struct SWCNTRL {
  HWND hwnd;
  HWND hwndIcon;
  HPROGRAM hprog;
  PID idProcess;
  ULONG idSession;
  ULONG uchVisibility;
  ULONG fbJump;
  // An array of 64 bytes for a title of at most MAXNAMEL (60) characters, which leaves room for
  // the terminating null; longer titles must be cut before copying.
  CHAR szSwtitle[MAXNAMEL + 4];
  ULONG bProgType;
};
using PSWCNTRL = SWCNTRL *;

// Start-up order is WinInitialize, WinCreateMsgQueue, then windows and dialogs; shutdown runs the
// other way, with the queue destroyed before WinTerminate.
HAB WinInitialize(ULONG flOptions);
BOOL WinTerminate(HAB hab);
HMQ WinCreateMsgQueue(HAB hab, LONG cmsg);
BOOL WinDestroyMsgQueue(HMQ hmq);
// cchMax includes the terminating null, while the returned length does not.
LONG WinLoadString(HAB hab, HMODULE hmod, ULONG id, LONG cchMax, PSZ pchBuffer);
// Loads the dialog, processes it until it is dismissed and destroys it, in one call; the result is
// the value given to WinDismissDlg.
ULONG WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                PVOID pCreateParams);
// Returns as soon as the dialog exists. The caller then runs WinProcessDlg if it wants an answer,
// and destroys the window itself.
HWND WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                PVOID pCreateParams);
ULONG WinProcessDlg(HWND hwndDlg);
// Ends the processing loop and hides the dialog but does not destroy it, so controls of a dialog
// from WinLoadDlg can still be read afterwards.
BOOL WinDismissDlg(HWND hwndDlg, ULONG usResult);
MRESULT WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2);
ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow,
                    ULONG flStyle);
// Returns before the message is handled, so anything a parameter points to must outlive the call;
// WinSendMsg waits for the window procedure and can pass locals.
BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
LONG WinQuerySysValue(HWND hwndDesktop, LONG iSysValue);
HPOINTER WinQuerySysPointer(HWND hwndDesktop, LONG iptr, BOOL fLoad);
BOOL WinSetPointer(HWND hwndDesktop, HPOINTER hptrNew);
HWND WinWindowFromID(HWND hwndParent, ULONG id);
BOOL WinSetWindowText(HWND hwnd, PCSZ pszText);
LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCH pchBuffer);
BOOL WinShowWindow(HWND hwnd, BOOL fShow);
BOOL WinDestroyWindow(HWND hwnd);
BOOL WinSetActiveWindow(HWND hwndDesktop, HWND hwnd);
BOOL WinQueryWindowPos(HWND hwnd, PSWP pswp);
// The y coordinate is the lower edge measured upwards: centring a window 200 high on a 480 high
// screen gives y = 140.
BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl);
HSWITCH WinAddSwitchEntry(PSWCNTRL pswctl);
// Zero means success here, unlike the BOOL calls around it.
ULONG WinChangeSwitchEntry(HSWITCH hswitch, PSWCNTRL pswctl);

// ---------------------------------------------------------------------------
// Workplace Shell objects
// ---------------------------------------------------------------------------
constexpr ULONG CO_FAILIFEXISTS = 0;
// The CO_ values are alternatives, not bits to combine; the default of zero refuses to touch an
// object that already exists.
constexpr ULONG CO_REPLACEIFEXISTS = 1;
constexpr ULONG CO_UPDATEIFEXISTS = 2;

HOBJECT WinQueryObject(PCSZ pszObjectID);
HOBJECT WinCreateObject(PCSZ pszClassName, PCSZ pszTitle, PCSZ pszSetupString, PCSZ pszLocation,
                        ULONG ulFlags);
