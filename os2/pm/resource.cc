// Lookups in the program's compiled resources.
#include "os2/pm/resource.h"

namespace {

// Finds a dialog, string, bitmap or pointer by id with a linear scan of the matching table in
// Resources. The first entry with the id wins; an unknown id or an empty table gives nullptr.
template <typename T>
const T *FindById(const T *table, std::size_t count, ULONG id) {
  for (std::size_t i = 0; i < count; ++i)
    if (table[i].id == id) return &table[i];
  return nullptr;
}

}  // namespace

const DlgTemplate *FindDialogTemplate(ULONG id) {
  return FindById(Resources.dialogs, Resources.dialogCount, id);
}
const StringResource *FindStringResource(ULONG id) {
  return FindById(Resources.strings, Resources.stringCount, id);
}
const BinaryResource *FindBitmapResource(ULONG id) {
  return FindById(Resources.bitmaps, Resources.bitmapCount, id);
}
const BinaryResource *FindPointerResource(ULONG id) {
  return FindById(Resources.pointers, Resources.pointerCount, id);
}
