// libFuzzer entry for cv::fuzz::StateHarness (see FuzzTargets.h).
#include "fuzz/FuzzTargets.h"

CORVANE_FUZZ_TARGET (cv::fuzz::StateHarness)
