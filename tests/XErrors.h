#pragma once

namespace cv::test
{

// A bare X server without a window manager (Xvfb) rejects some of the window properties JUCE
// sets; a JUCE application ignores those errors, a test program has to say so itself, before
// its first window.
void ignoreXErrors();

} // namespace cv::test
