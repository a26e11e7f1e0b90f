/* Windows headers on Windows, the project's own small stand-in elsewhere. */
#ifndef PELLORVANE_PLATFORM_H
#define PELLORVANE_PLATFORM_H

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>
#define WSTR(s) L##s
#else
#include "win32_compat.h"
#endif

#endif
