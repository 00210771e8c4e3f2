#pragma once

// A structural check of a whisper.cpp model file before whisper.cpp reads it.
//
// whisper.cpp's loader trusts the file: it reads past the end of a truncated
// file into uninitialised values, aborts the process on an unknown weight type,
// overflows a four-entry array on a tensor with more dimensions, and accepts a
// file whose last tensor is cut short (or that has no tensors at all) as a
// model of garbage weights. A model that a user imported or a download that
// broke off must fail to open instead, so the bridge walks the whole file with
// bounds checks first and hands it to whisper.cpp only when every field is in
// range and every byte is accounted for.

#include <cstdint>
#include <string>

namespace ondine {

struct ModelFileCheck {
    bool sound = false;
    std::string problem;  // one sentence, empty when sound
    bool multilingual = false;
    int32_t audioLayers = 0;
};

ModelFileCheck checkModelFile(const std::string& path);

}  // namespace ondine
