#include "XErrors.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

// JUCE's message manager and fonts are needed by the processor and the hosting tests; without a
// display this still works, and the calling thread is the message thread. The editor tests open
// real windows when there is a display (`make test` provides a virtual one).
int main (int argc, char** argv)
{
    cv::test::ignoreXErrors();
    juce::ScopedJuceInitialiser_GUI juceInit;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
