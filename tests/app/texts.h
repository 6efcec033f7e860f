// The texts of the installer's string table that the end-to-end tests of
// the window, the terminal and the scripted flows look for, as the program
// shows them (two blanks after a full stop).
#pragma once

inline constexpr const char *HelpMain =
    "Enter the drive and subdirectory where you want the Tervalo/2 files to be installed.  You may "
    "install over a previous copy of Tervalo/2 if you like.";
inline constexpr const char *HelpOptions =
    "You can minimize the amount of disk space required by installing only the components you need.  "
    "The external SEND/RECEIVE and REXX components depend on the HLLAPI component.";
inline constexpr const char *PrereqsAdded =
    "You did not enable one or more options that were required by other enabled options.  The required "
    "options have been enabled automatically.";
inline constexpr const char *BadPath =
    "The installation path must include an explicit drive identifier and no relative directory references "
    "(such as '..').  You can't install to the A: or B: drives or to the root directory of any drive.";
inline constexpr const char *AskIcon =
    "An icon on the OS/2 desktop can be used to start Tervalo/2.  Do you want install to create it for "
    "you?  If a Tervalo/2 icon already exists it will be updated.";
inline constexpr const char *DoneIcon =
    "Installation was successful.  Double-click on the Tervalo/2 icon to start Tervalo/2.";
