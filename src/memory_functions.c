/*
 * The four memory functions that GCC may call for ordinary code even in a
 * build without a C library: a clearing or copying loop, a large record
 * copied or cleared at once.  The DLL links no C runtime (src/CMakeLists.txt
 * says why), so it carries its own; the linker takes this object only when
 * the code needs one of them.
 *
 * Compiled freestanding and without loop distribution: otherwise GCC would
 * turn these very loops back into calls to themselves.
 */
#include <stddef.h>

void *memset(void *destination, int value, size_t size);
void *memcpy(void *destination, const void *source, size_t size);
void *memmove(void *destination, const void *source, size_t size);
int memcmp(const void *left, const void *right, size_t size);

void *memset(void *destination, int value, size_t size)
{
    unsigned char *out = destination;
    while (size--)
        *out++ = (unsigned char)value;
    return destination;
}

void *memcpy(void *destination, const void *source, size_t size)
{
    unsigned char *out = destination;
    const unsigned char *in = source;
    while (size--)
        *out++ = *in++;
    return destination;
}

void *memmove(void *destination, const void *source, size_t size)
{
    unsigned char *out = destination;
    const unsigned char *in = source;
    if (out <= in)
        while (size--)
            *out++ = *in++;
    else
        while (size--)
            out[size] = in[size];
    return destination;
}

int memcmp(const void *left, const void *right, size_t size)
{
    const unsigned char *a = left;
    const unsigned char *b = right;
    for (; size; --size, ++a, ++b)
        if (*a != *b)
            return *a < *b ? -1 : 1;
    return 0;
}
