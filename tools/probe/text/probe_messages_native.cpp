/* Natively there are no system messages: the unit tests and fuzz targets see the error numbers alone. */
#include "text/probe_text.h"

void FormatSystemMessage(DWORD error, WCHAR *message, size_t capacity, LPCWSTR insert)
{
    (void)error;
    (void)insert;
    if (capacity)
        message[0] = 0;
}
