/* The encoding filters that stand behind the encoder formats this library knows. */
#ifndef PELLORVANE_ENCODER_CLASSES_H
#define PELLORVANE_ENCODER_CLASSES_H

#include "platform.h"

struct EncoderClass
{
    const WCHAR *format;
    CLSID clsid;
};

enum { ENCODER_CLASS_COUNT = 3 };
extern const EncoderClass encoder_classes[ENCODER_CLASS_COUNT];

/* The interface an encoding filter is created with. */
extern const IID encoding_filter_iid;

/*
 * Looks up a whole "Media Format" value in the table, folding only A-Z.
 * On a match stores the row's class in *clsid and returns true; otherwise
 * leaves *clsid alone.
 */
bool FindEncoderClass(LPCWSTR format, CLSID *clsid);

#endif
