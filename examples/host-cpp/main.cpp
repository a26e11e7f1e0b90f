// Prints the formats this machine can play back and encode to, as a C++
// host sees them (the same output as host-c).
//
// It builds with mingw-w64 g++ and with clang in MSVC mode over Wine's
// headers.  The second has no C or C++ runtime, so the code uses neither
// the standard library nor exceptions: output goes through kernel32, and
// in that build HostMain is the entry point instead of main.
#include <pellorvane.h>

namespace
{

// A format list the library handed over: its owner frees it with
// CoTaskMemFree, here when the holder goes out of scope.
class FormatList
{
public:
    FormatList() = default;
    FormatList(const FormatList &) = delete;
    FormatList &operator=(const FormatList &) = delete;
    ~FormatList() { CoTaskMemFree(formats_); }

    // The out-parameter for a listing; on failure the listing leaves it NULL.
    LPWSTR *Receive() { return &formats_; }
    LPCWSTR Text() const { return formats_; }

private:
    LPWSTR formats_ = nullptr;
};

void Write(DWORD stream, const char *text)
{
    DWORD length = 0;
    while (text[length] != '\0')
        length++;
    DWORD written;
    WriteFile(GetStdHandle(stream), text, length, &written, nullptr);
}

// Writes value in decimal to text, which holds 12 bytes.
const char *Decimal(LONG value, char (&text)[12])
{
    unsigned long magnitude = value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    char *end = text + 11;
    *end = '\0';
    do
    {
        *--end = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        *--end = '-';
    return end;
}

using Listing = LONG(__cdecl *)(LPWSTR *formats);

// Returns PELLORVANE_OK on success, the library's result code otherwise.
LONG PrintListing(const char *title, Listing listing)
{
    FormatList list;
    LONG result = listing(list.Receive());
    if (result != PELLORVANE_OK)
    {
        char number[12];
        Write(STD_ERROR_HANDLE, title);
        Write(STD_ERROR_HANDLE, ": failed with result ");
        Write(STD_ERROR_HANDLE, Decimal(result, number));
        Write(STD_ERROR_HANDLE, "\n");
        return result;
    }
    char text[1536]; // 511 UTF-16 code units need at most 1533 bytes of UTF-8
    int bytes = WideCharToMultiByte(CP_UTF8, 0, list.Text(), -1, text, static_cast<int>(sizeof text), nullptr, nullptr);
    Write(STD_OUTPUT_HANDLE, title);
    Write(STD_OUTPUT_HANDLE, ": ");
    Write(STD_OUTPUT_HANDLE, bytes > 0 ? text : "(not convertible)");
    Write(STD_OUTPUT_HANDLE, "\n");
    return PELLORVANE_OK;
}

int PrintListings()
{
    LONG playback = PrintListing("playback", QXGetSupportedPlaybackFormat);
    LONG encoder = PrintListing("encoder", QXGetSupportedMediaEncoderFormat);
    return playback == PELLORVANE_OK && encoder == PELLORVANE_OK ? 0 : 1;
}

} // namespace

int main()
{
    return PrintListings();
}

// The entry point of the build without a runtime (LINKER:/ENTRY:HostMain):
// nothing has set up a C runtime to return to.
extern "C" void __cdecl HostMain()
{
    ExitProcess(static_cast<UINT>(PrintListings()));
}
