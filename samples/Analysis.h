#pragma once

#include "samples/SampleData.h"

namespace cv
{

// Sets the tempo guess (from the length alone), the onset hits, strongest first, and among them
// the sharp attacks, in time order. Runs only off the audio thread; it allocates its work arrays.
void analyse (SampleData& sample);

} // namespace cv
