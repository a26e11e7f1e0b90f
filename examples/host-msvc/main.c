/*
 * Prints the formats this machine can play back and encode to, as a host
 * built with an MSVC-ABI toolchain sees them (the same output as host-c).
 *
 * It needs no C runtime: HostMain is the entry point, the only calls go to
 * kernel32.dll, ole32.dll and Pellorvane.dll, and the image carries the load
 * configuration that the runtime would otherwise supply, through which the
 * loader learns the image's one exception handler (linked with /SAFESEH).
 */
#include <pellorvane.h>

/* Exit code when a library call faults. */
#define HOST_EXIT_FAULT 3
/* ExceptionFlags while the system unwinds (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND). */
#define HOST_UNWIND_FLAGS 0x6

static void WriteText(DWORD stream, const char *text)
{
    DWORD length = 0;
    while (text[length] != '\0')
        length++;
    DWORD written;
    WriteFile(GetStdHandle(stream), text, length, &written, NULL);
}

/* Writes value in decimal to text, which holds 12 bytes. */
static const char *FormatDecimal(LONG value, char text[12])
{
    unsigned long magnitude = value < 0 ? 0ul - (unsigned long)value : (unsigned long)value;
    char *end = text + 11;
    *end = '\0';
    do
    {
        *--end = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--end = '-';
    return end;
}

/* Writes value as eight upper-case hex digits to text, which holds 9 bytes. */
static const char *FormatHex(DWORD value, char text[9])
{
    for (int digit = 7; digit >= 0; digit--, value >>= 4)
        text[digit] = "0123456789ABCDEF"[value & 0xF];
    text[8] = '\0';
    return text;
}

/*
 * A fault inside the library (or the registry library under it) ends the
 * host with a message and HOST_EXIT_FAULT instead of the system's crash
 * handling.  The host keeps no state that would need unwinding.
 */
DWORD __cdecl HostFaultHandler(PEXCEPTION_RECORD record, struct _EXCEPTION_REGISTRATION_RECORD *frame,
                               PCONTEXT context, struct _EXCEPTION_REGISTRATION_RECORD **dispatcher)
{
    (void)frame;
    (void)context;
    (void)dispatcher;
    if (record->ExceptionFlags & HOST_UNWIND_FLAGS)
        return ExceptionContinueSearch;
    char code[9];
    WriteText(STD_ERROR_HANDLE, "host-msvc: a library call faulted with exception 0x");
    WriteText(STD_ERROR_HANDLE, FormatHex(record->ExceptionCode, code));
    WriteText(STD_ERROR_HANDLE, "\n");
    ExitProcess(HOST_EXIT_FAULT);
}
/* Under /SAFESEH the system calls only the handlers listed in the image's
 * table: the object's .sxdata section names them by symbol table index.
 * (With Visual C++, a MASM file's .SAFESEH.)  The entry is written out
 * rather than with clang's .safeseh directive, after which clang 19 puts
 * every function that follows into .sxdata too; the return to .text keeps
 * the compiler's own code where it belongs with every clang. */
__asm__(".section .sxdata,\"dr\"\n"
        "\t.symidx _HostFaultHandler\n"
        "\t.text");

/* Filled by the linker: the table of safe handlers and, as its address, their number. */
extern const DWORD __safe_se_handler_table[];
extern const BYTE __safe_se_handler_count;

/* The linker points the image's load configuration directory at this record. */
const IMAGE_LOAD_CONFIG_DIRECTORY32 _load_config_used = {
    .Size = sizeof(IMAGE_LOAD_CONFIG_DIRECTORY32),
    .SEHandlerTable = (DWORD)__safe_se_handler_table,
    .SEHandlerCount = (DWORD)&__safe_se_handler_count,
};

typedef LONG(__cdecl *Listing)(LPWSTR *formats);

/* Returns 0 on success, the library's result code otherwise. */
static LONG PrintListing(const char *title, Listing listing)
{
    LPWSTR formats = NULL;
    LONG result = listing(&formats);
    if (result != PELLORVANE_OK)
    {
        /* formats was not written: there is nothing to free. */
        char number[12];
        WriteText(STD_ERROR_HANDLE, title);
        WriteText(STD_ERROR_HANDLE, ": failed with result ");
        WriteText(STD_ERROR_HANDLE, FormatDecimal(result, number));
        WriteText(STD_ERROR_HANDLE, "\n");
        return result;
    }

    char text[1536]; /* 511 UTF-16 code units need at most 1533 bytes of UTF-8 */
    int bytes = WideCharToMultiByte(CP_UTF8, 0, formats, -1, text, (int)sizeof text, NULL, NULL);
    /* The list is the caller's from here on, whatever it holds. */
    CoTaskMemFree(formats);
    WriteText(STD_OUTPUT_HANDLE, title);
    WriteText(STD_OUTPUT_HANDLE, ": ");
    WriteText(STD_OUTPUT_HANDLE, bytes > 0 ? text : "(not convertible)");
    WriteText(STD_OUTPUT_HANDLE, "\n");
    return PELLORVANE_OK;
}

void __cdecl HostMain(void)
{
    /* The system accepts only handler records on the thread's own stack:
     * this one stays registered until the process exits. */
    EXCEPTION_REGISTRATION_RECORD fault_frame;
    NT_TIB *tib = (NT_TIB *)NtCurrentTeb();
    fault_frame.Prev = tib->ExceptionList;
    fault_frame.Handler = HostFaultHandler;
    tib->ExceptionList = &fault_frame;

    LONG playback = PrintListing("playback", QXGetSupportedPlaybackFormat);
    LONG encoder = PrintListing("encoder", QXGetSupportedMediaEncoderFormat);
    ExitProcess(playback == PELLORVANE_OK && encoder == PELLORVANE_OK ? 0 : 1);
}
