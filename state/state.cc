// The nouns start-up fills for the rest of the program.
#include "state/state.h"

ULONG BootDrive = 3;
char BootDriveLetter = 'C';
HAB AnchorBlock;
HMQ MessageQueue;
char ExePath[PATH_BUFFER];
char ProductName[100];
char ProductShortName[20];
char InstallTitle[64];
char InstallPath[PATH_BUFFER];
USHORT SilentMode;
FileStampFields FileStamp;
char TextBuffer[TEXT_BUFFER];
char TitleBuffer[TITLE_BUFFER];
