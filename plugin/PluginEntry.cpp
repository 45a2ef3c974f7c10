#include "plugin/PluginProcessor.h"

// The plug-in entry every format wrapper calls to create the instrument.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CorvaneProcessor();
}
