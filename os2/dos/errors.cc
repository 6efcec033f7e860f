/*
 * Turns host results into their OS/2 forms: errno values into error codes, and times into packed
 * local date and time words and back. The two stamp functions work in two-second steps and differ
 * at the limits: packing clamps a time the words cannot hold, while unpacking refuses words that
 * name no moment.
 */
#include <cerrno>
#include <cstring>

#include "os2/dos/dosint.h"

// The fallback is for errno values without a case. EIO, for example, becomes a read or a write
// fault depending on what DosCopy was doing.
APIRET Os2ErrorFromErrno(int err, APIRET fallback) {
  switch (err) {
    case 0: return NO_ERROR;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
    case ENOTEMPTY: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return fallback;
  }
}

void PackStamp(std::time_t when, FDATE *date, FTIME *time) {
  std::tm local{};
  // These values stand when localtime_r fails, giving 1980-01-01 00:00:00.
  int year = 1980, month = 1, day = 1, hours = 0, minutes = 0, seconds = 0;
  if (localtime_r(&when, &local)) {
    year = local.tm_year + 1900;
    month = local.tm_mon + 1;
    day = local.tm_mday;
    hours = local.tm_hour;
    minutes = local.tm_min;
    seconds = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second
  }
  if (year < 1980) {
    year = 1980, month = 1, day = 1, hours = 0, minutes = 0, seconds = 0;
  } else if (year > 1980 + 127) {
    year = 1980 + 127, month = 12, day = 31, hours = 23, minutes = 59, seconds = 58;
  }
  date->year = static_cast<USHORT>(year - 1980);
  date->month = static_cast<USHORT>(month);
  date->day = static_cast<USHORT>(day);
  time->hours = static_cast<USHORT>(hours);
  time->minutes = static_cast<USHORT>(minutes);
  // Odd seconds are rounded down: 59 is stored as 29 and read back as 58.
  time->twosecs = static_cast<USHORT>(seconds / 2);
}

bool UnpackStamp(FDATE date, FTIME time, std::time_t *when) {
  if (date.month < 1 || date.month > 12 || date.day < 1 || time.hours > 23 || time.minutes > 59 ||
      time.twosecs > 29)
    return false;
  std::tm local{};
  local.tm_year = date.year + 1980 - 1900;
  local.tm_mon = date.month - 1;
  local.tm_mday = date.day;
  local.tm_hour = time.hours;
  local.tm_min = time.minutes;
  local.tm_sec = time.twosecs * 2;
  local.tm_isdst = -1;  // the zone's rule for that date decides
  // mktime rewrites its argument, so the fields asked for are kept for comparison.
  const std::tm asked = local;
  const std::time_t t = std::mktime(&local);
  if (t == static_cast<std::time_t>(-1)) return false;
  // mktime moves 31 February to 3 March; such a date names no moment.
  if (local.tm_mday != asked.tm_mday || local.tm_mon != asked.tm_mon) return false;
  *when = t;
  return true;
}
