// libFuzzer entry for cv::fuzz::DecodeHarness (see FuzzTargets.h).
#include "fuzz/FuzzTargets.h"

CORVANE_FUZZ_TARGET (cv::fuzz::DecodeHarness)
