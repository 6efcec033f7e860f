// The installer's shared nouns, as a new program holds them. What each one
// means and who owns it when: state.h.
#include "state/state.h"

ULONG BootDrive = 3;
char BootDriveLetter = 'C';
HAB AnchorBlock;
HMQ MessageQueue;
char ExePath[PATH_BUFFER];
bool ExePathAppended = false;
char ProductName[100];
char ProductShortName[20];
char InstallTitle[64];
FileStampFields FileStamp;
USHORT SilentMode;

char InstallPath[PATH_BUFFER];
char SelectedComponents[11] = "0123456789";
char ComponentPrereqs[11] = "0000000000";
USHORT PrereqsAdded;

std::atomic<USHORT> InstallError{0};
std::atomic<int> InstallErrorReason{0};
std::atomic<USHORT> UnpackStatus{UNPACK_NOT_BEGUN};
std::atomic<HWND> ProgressWindow{0};
std::atomic<bool> FinalNoticeSeen{false};

char TextBuffer[TEXT_BUFFER];
char TitleBuffer[TITLE_BUFFER];

char ConfigSysPath[14] = "$:\\CONFIG.SYS";
char ConfigBakPath[14] = "$:\\CONFIG.BAK";
char ConfigTmpPath[14] = "$:\\CONFIG.TMP";
USHORT LibpathState = LIBPATH_NOT_OPENED;
char DesktopObjectId[OBJECT_ID_BUFFER];
char ObjectSetup[OBJECT_SETUP_BUFFER];
USHORT InstallFailed;
USHORT ConfigSysDamaged;
