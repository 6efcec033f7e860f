/*
 * Supplies Resources with its two names set and every table empty.
 */
#include "os2/pm/resource.h"
const ProgramResources Resources = {"INSTALL", "Tervalo/2 Install", nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0};
