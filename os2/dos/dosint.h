// Shared inside os2/dos: errno to OS/2 error numbers, stamps to host times.
#pragma once

#include <ctime>

#include "os2/os2.h"

// The OS/2 error a failed host call stands for. `fallback` is given for
// errnos with no closer match (EIO: ERROR_WRITE_FAULT when writing,
// ERROR_READ_FAULT when reading).
APIRET Os2ErrorFromErrno(int err, APIRET fallback);

// Host time -> local date and time words, two-second steps; times before
// 1980 give 1980-01-01 00:00:00 and times after 2107 2107-12-31 23:59:58,
// the ends of what the words hold.
void PackStamp(std::time_t when, FDATE *date, FTIME *time);

// Local date and time words -> host time. False for a date or time that
// names no moment (month 13, day 0, hour 24, minute 60, 60 seconds and more).
bool UnpackStamp(FDATE date, FTIME time, std::time_t *when);
