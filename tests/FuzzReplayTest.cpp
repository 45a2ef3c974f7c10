// Replays the fuzz targets' seed corpora and every input they ever crashed on (fuzz/corpus and
// fuzz/regressions): a fixed bug stays fixed without a fuzzer at hand.
#include "fuzz/FuzzTargets.h"

#include <gtest/gtest.h>

namespace
{

// The tree's own folder comes from the build: with a shared compiler cache, __FILE__ is a path
// relative to the build folder.
juce::File fuzzFolder() { return juce::File (CORVANE_SOURCE_DIR).getChildFile ("fuzz"); }

template <typename Harness>
void replay (const char* name)
{
    Harness harness;
    int replayed = 0;
    for (const char* kind : { "corpus", "regressions" })
    {
        const auto dir = fuzzFolder().getChildFile (kind).getChildFile (name);
        for (const auto& file : dir.findChildFiles (juce::File::findFiles, false))
        {
            juce::MemoryBlock data;
            ASSERT_TRUE (file.loadFileAsData (data)) << file.getFullPathName();
            SCOPED_TRACE (file.getFullPathName().toStdString());
            EXPECT_TRUE (harness.run (static_cast<const uint8_t*> (data.getData()), data.getSize()))
                << harness.failure();
            ++replayed;
        }
    }
    EXPECT_GT (replayed, 0) << "no inputs found under " << fuzzFolder().getFullPathName();
}

// The state inputs twice: as the fuzz target reads them (stand-in audio), and with the real
// decoders, as a host restoring them would.
struct StateWithRealAudio : cv::fuzz::StateHarness
{
    StateWithRealAudio() : cv::fuzz::StateHarness (false) {}
};

TEST (FuzzReplayTest, SavedStates) { replay<cv::fuzz::StateHarness> ("state"); }
TEST (FuzzReplayTest, SavedStatesWithTheirAudio) { replay<StateWithRealAudio> ("state"); }
TEST (FuzzReplayTest, AudioFiles) { replay<cv::fuzz::DecodeHarness> ("decode"); }
TEST (FuzzReplayTest, Midi) { replay<cv::fuzz::MidiHarness> ("midi"); }

} // namespace
