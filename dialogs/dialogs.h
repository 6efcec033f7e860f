// The dialogs, their common set-up, and the message boxes and pointer every
// part of the run's flow uses. Built on the state layer and os2/ only.
#pragma once

#include "os2/os2.h"
#include "state/state.h"

// The program's one task-list entry and its handle (0 until created). Main
// thread only.
extern SWCNTRL SwitchControl;
extern HSWITCH SwitchHandle;

void CenterDialog(HWND dialog);
void CreateTaskListEntry(HWND mainDialog);
void PointTaskListEntry(HWND window);

MRESULT OptionsDlgProc(HWND, ULONG, MPARAM, MPARAM);
// ComponentPrereqs from strings 701-705, as the options dialog loads them.
void LoadComponentPrereqs();
// Selects in SelectedComponents every component a selected one needs, as the
// options dialog's OK does; the number added, their digits in `added` (room
// for ten and the zero; may be null) in the order they were added.
USHORT AddPrerequisites(char *added);
MRESULT ProgressDlgProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT ErrorDlgProc(HWND, ULONG, MPARAM, MPARAM);

// Shows message textId under titleId, owned by owner. 0 for Cancel, else 1.
USHORT ShowMessage(ULONG textId, ULONG titleId, HWND owner);

// Nonzero: the system wait pointer; zero: the arrow.
void SetWaitPointer(USHORT wait);
