/* <objbase.h> for the native builds of the tests: see windows.h beside it. */
#include "win32_compat.h"
