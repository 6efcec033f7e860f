// Workplace Shell objects as freedesktop desktop entries.
//
// The prefix's desktop is the folder $OS2_PREFIX/desktop. A WPProgram object
// placed on <WP_DESKTOP> is one desktop entry there, "<name>.desktop", with
// its object id in X-OS2-ObjectId, its title in Name, and the setup string's
// EXENAME, STARTUPDIR and ICON as host paths in Exec, Path and Icon (the OS/2
// icon converted to a PNG beside the entry).
#pragma once

#include <string>
#include <string_view>

// The prefix's desktop folder (not created by this call).
std::string WpsDesktopFolder();

// The entry's file name (without folder) for an object id: the id's letters
// and digits for reading, then a hash of the whole id, so no byte of the id
// can reach the file system as a separator, a dot name or an over-long name.
// "<TVL2-C:\TVL2\>" -> "TVL2-C-TVL2-5f0c...e1.desktop".
std::string WpsEntryName(std::string_view objectId);

// One argument for an Exec line: quoted, with the quoting and field-code
// escapes of the desktop entry format, then the string escapes of the file.
// Returns false when the text cannot stand in an Exec line at all (a control
// character, or bytes that are not UTF-8).
bool WpsQuoteExecArgument(std::string_view hostPath, std::string *out);

// The bytes of the desktop entry that carries objectId; false when there is
// none or it cannot be read. An uninstall compares them with what the
// install made, to remove only an object that is still the one it made.
bool WpsEntryText(std::string_view objectId, std::string *text);
// Removes the desktop entry that carries objectId, and the icon converted
// beside it; true when the entry is gone.
bool WpsRemoveEntry(std::string_view objectId);
