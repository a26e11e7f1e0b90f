/*
 * Compiled as C and as C++, by each toolchain, with and without
 * WIN32_LEAN_AND_MEAN and UNICODE: the public header alone must give a host
 * what it needs to call both listings and free their lists, without a
 * warning.  check_header.cmake then reads the object's references: C
 * linkage and cdecl give exactly _QXGetSupportedMediaEncoderFormat and
 * _QXGetSupportedPlaybackFormat.
 */
#include <pellorvane.h>

/* A mismatch between a typedef and its declaration fails these (C warns, C++ rejects). */
PFN_QXGetSupportedMediaEncoderFormat encoder_listing = QXGetSupportedMediaEncoderFormat;
PFN_QXGetSupportedPlaybackFormat playback_listing = &QXGetSupportedPlaybackFormat;

LONG ListBoth(void);

LONG ListBoth(void)
{
    LPWSTR formats = NULL;
    LONG result = QXGetSupportedPlaybackFormat(&formats);
    if (result != PELLORVANE_OK)
        return result;
    CoTaskMemFree(formats);
    result = QXGetSupportedMediaEncoderFormat(&formats);
    if (result == PELLORVANE_E_OUTOFMEMORY)
        return result;
    if (result == PELLORVANE_OK)
        CoTaskMemFree(formats);
    return result;
}
