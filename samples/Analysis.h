#pragma once

#include "samples/SampleData.h"

namespace cv
{

// Sets the tempo guess (from the length alone) and the onset hits, strongest first. Runs only
// off the audio thread; it allocates its work arrays.
void analyse (SampleData& sample);

} // namespace cv
