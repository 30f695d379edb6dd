// Choosing a decoder's output format from the caller's list of wishes.
#pragma once

#include "engine/decode/kdhresult.h"

// Keeps the first entry of formats that isSupported accepts in selected,
// writes it to *chosen (when not null) and returns S_OK; E_FAIL with selected
// and *chosen 0 when none is accepted.
template <class Supported>
HRESULT SelectFirstOutputFormat(const int* formats, int count, int* chosen, int& selected, Supported isSupported)
{
    for (int i = 0; formats && i < count; ++i) {
        if (isSupported(formats[i])) {
            selected = formats[i];
            if (chosen)
                *chosen = selected;
            return S_OK;
        }
    }
    selected = 0;
    if (chosen)
        *chosen = 0;
    return E_FAIL;
}
