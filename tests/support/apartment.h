/*
 * COM apartments for the Windows test programs: the three kinds of thread a
 * host may call from, by name, and how a thread enters one.
 */
#ifndef PELLORVANE_APARTMENT_H
#define PELLORVANE_APARTMENT_H

#include <windows.h>
#include <objbase.h>

enum class Apartment
{
    none,
    sta,
    mta
};

inline const char *ApartmentName(Apartment apartment)
{
    switch (apartment)
    {
    case Apartment::sta: return "STA";
    case Apartment::mta: return "MTA";
    case Apartment::none: break;
    }
    return "no apartment";
}

/* Puts the calling thread in the apartment; S_OK when it is there now. */
inline HRESULT EnterApartment(Apartment apartment)
{
    switch (apartment)
    {
    case Apartment::sta: return CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    case Apartment::mta: return CoInitializeEx(NULL, COINIT_MULTITHREADED);
    case Apartment::none: break;
    }
    return S_OK;
}

#endif
