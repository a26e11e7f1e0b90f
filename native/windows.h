/*
 * <windows.h> for the native builds of the project's tests: the public header
 * includes the Windows headers alone, as it ships, and gets the project's
 * stand-in here.  Only native builds have this folder on their include path.
 */
#include "win32_compat.h"
