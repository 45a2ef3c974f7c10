#pragma once

#include "samples/SampleData.h"

namespace cv
{

// Sets the tempo guess (from the length alone), the onset hits, strongest first, and among them
// the sharp attacks, in time order. Runs only off the audio thread; it allocates its work arrays.
void analyse (SampleData& sample);

// Whether an analysed sample behaves as a loop at its guessed tempo: at least four hits, and at
// least three quarters of its strongest (up to eight) within a tenth of a sixteenth note of
// that tempo's sixteenth grid, counted from the first frame. A one-shot, a phrase or a sweep
// is no loop, so stretching it to the song tempo would only make it warble.
bool playsAsLoop (const SampleData& sample);

} // namespace cv
