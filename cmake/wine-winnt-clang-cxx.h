/*
 * Forced into C++ compiles with clang in MSVC mode over Wine's headers.
 * For i386, Wine's winnt.h defines inline 64-bit and pointer interlocked
 * functions under names that clang keeps for its own Microsoft builtins,
 * and C++ rejects that ("definition of builtin function").  Other names for
 * Wine's definitions leave everything else as it is.
 */
#define _InterlockedAnd64 WineInterlockedAnd64
#define _InterlockedCompareExchangePointer WineInterlockedCompareExchangePointer
#define _InterlockedDecrement64 WineInterlockedDecrement64
#define _InterlockedExchangeAdd64 WineInterlockedExchangeAdd64
#define _InterlockedExchangePointer WineInterlockedExchangePointer
#define _InterlockedIncrement64 WineInterlockedIncrement64
#define _InterlockedOr64 WineInterlockedOr64
#define _InterlockedXor64 WineInterlockedXor64
