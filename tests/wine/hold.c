/*
 * hold SECONDS: a Windows program that does what every test program does
 * first, entering a single-threaded apartment on the desktop, says so and
 * waits SECONDS before it ends.  check_session.sh runs it short beside a
 * long one.
 */
#include <windows.h>
#include <objbase.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: hold SECONDS\n");
        return 2;
    }
    const HRESULT entered = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    if (FAILED(entered) || !GetDesktopWindow())
    {
        fprintf(stderr, "hold: no apartment or no desktop (%#lx)\n", (unsigned long)entered);
        return 1;
    }
    printf("hold: in an apartment on the desktop for %s s\n", argv[1]);
    fflush(stdout);
    Sleep((DWORD)(atof(argv[1]) * 1000));
    CoUninitialize();
    return 0;
}
