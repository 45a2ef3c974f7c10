// libFuzzer entry for cv::fuzz::MidiHarness (see FuzzTargets.h).
#include "fuzz/FuzzTargets.h"

CORVANE_FUZZ_TARGET (cv::fuzz::MidiHarness)
