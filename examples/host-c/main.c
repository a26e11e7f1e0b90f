/* Prints the formats this machine can play back and encode to, as a host sees them. */
#include <stdio.h>

#include <pellorvane.h>

typedef LONG(__cdecl *Listing)(LPWSTR *formats);

/* Returns 0 on success, the library's result code otherwise. */
static LONG PrintListing(const char *title, Listing listing)
{
    LPWSTR formats = NULL;
    LONG result = listing(&formats);
    if (result != PELLORVANE_OK)
    {
        /* formats was not written: there is nothing to free. */
        fprintf(stderr, "%s: failed with result %ld\n", title, (long)result);
        return result;
    }

    char text[1536]; /* 511 UTF-16 code units need at most 1533 bytes of UTF-8 */
    int bytes = WideCharToMultiByte(CP_UTF8, 0, formats, -1, text, (int)sizeof text, NULL, NULL);
    /* The list is the caller's from here on, whatever it holds. */
    CoTaskMemFree(formats);
    printf("%s: %s\n", title, bytes > 0 ? text : "(not convertible)");
    return PELLORVANE_OK;
}

int main(void)
{
    LONG playback = PrintListing("playback", QXGetSupportedPlaybackFormat);
    LONG encoder = PrintListing("encoder", QXGetSupportedMediaEncoderFormat);
    return playback == PELLORVANE_OK && encoder == PELLORVANE_OK ? 0 : 1;
}
