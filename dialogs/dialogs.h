// The dialogs and their common set-up.
#pragma once

#include "os2/os2.h"

// The component selection: position i holds the digit i while component i
// is selected, '-' while it is not. Only the options dialog changes it.
extern char SelectedComponents[11];
// Position i: the component that component i needs (strings 701-705).
extern char ComponentPrereqs[11];
// 1 when the options dialog had to re-select a prerequisite.
extern USHORT PrereqsAdded;

// The program's one task-list entry and its handle (0 until created).
extern SWCNTRL SwitchControl;
extern HSWITCH SwitchHandle;

void CenterDialog(HWND dialog);
void CreateTaskListEntry(HWND mainDialog);
void PointTaskListEntry(HWND window);

MRESULT MainDlgProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT OptionsDlgProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT ProgressDlgProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT ErrorDlgProc(HWND, ULONG, MPARAM, MPARAM);
