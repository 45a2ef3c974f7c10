// libFuzzer entry for cv::fuzz::DecodeHarness (see FuzzTargets.h).
#include "fuzz/FuzzTargets.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
juce::ScopedJuceInitialiser_GUI* juceInit = nullptr;
cv::fuzz::DecodeHarness* harness = nullptr;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Both live for the whole run; this thread becomes the message thread.
    juceInit = new juce::ScopedJuceInitialiser_GUI();
    harness = new cv::fuzz::DecodeHarness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (! harness->run (data, size))
        __builtin_trap(); // an invariant broke: keep this input
    return 0;
}
