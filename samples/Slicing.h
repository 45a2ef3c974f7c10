#pragma once

#include "samples/SampleData.h"

#include <cstdint>

namespace cv
{

// Cuts a sample into 1..64 slices: equal pieces (mode 0, GRID) or at its strongest hits (any
// other mode, HITS), unless the user's markers fit the count and mode. Writes count + 1
// boundaries to out (room for 65) and returns the count. Allocates nothing and takes no lock,
// so the engine may call it on the audio thread.
int computeSlices (const SampleData& data, int wanted, int mode, const ManualSlices* manual, int32_t* out);

} // namespace cv
