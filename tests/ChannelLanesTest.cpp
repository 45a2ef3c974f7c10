// The three tracks' filters run side by side over a chunk (Engine::channelsTogether); each
// track's channel run on its own as its segments are rendered is the reference. Both must play
// the same bits: the factory kits, and tracks that start, stop, sleep and wake at different
// places in a block, with every filter type, cutoffs and gains moving, the reducer holding,
// and a sample that feeds the filter a NaN.
#include "BankHelpers.h"
#include "EngineFixture.h"
#include "plugin/PluginProcessor.h"
#include "plugin/FactoryKits.h"
#include "plugin/HostTransport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{

std::vector<float> renderKit (int kit, bool together)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    auto proc = std::make_unique<CorvaneProcessor>();
    cv::HostTransport head;
    head.bpm = 124.0;
    proc->setPlayHead (&head);
    proc->prepareToPlay (rate, block);
    proc->applyPreset (kit);
    EXPECT_TRUE (cv::test::pumpUntil ([&] { return cv::test::idle (proc->bank); }));
    proc->engine.channelsTogether = together;

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    std::vector<float> out;
    for (int b = 0; b < 400; ++b) // 4.3 s: two bars and more
    {
        proc->processBlock (buffer, midi);
        head.advance (block, rate);
        for (int c = 0; c < 2; ++c)
            out.insert (out.end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + block);
    }
    return out;
}

TEST (ChannelLanesTest, EveryKitPlaysTheSameBitsSideBySide)
{
    for (int k = 0; k < cv::kNumPresets; ++k)
    {
        SCOPED_TRACE (cv::kPresets[k].name);
        const auto alone = renderKit (k, false);
        const auto together = renderKit (k, true);
        EXPECT_EQ (cv::test::firstDifference (together, alone), -1);
    }
}

struct ChannelCornersTest : cv::test::EngineFixture
{
    struct Case
    {
        const char* name;
        int playing;       // how many tracks get notes
        bool moving;       // cutoffs, pans and levels change every block
        bool reducing;     // track 2's reducer holds samples across silence
        bool poisoned;     // track 1's sample has a NaN in it
    };

    // Three tracks on one-shot notes that start at different offsets and end, so each sleeps
    // and wakes while the others play; track t filters low-, band- or high-pass, resonant.
    std::vector<float> render (const Case& c, bool together)
    {
        renew();
        engine->channelsTogether = together;
        for (int t = 0; t < cv::kNumTracks; ++t)
        {
            load (t, cv::test::makeSample (9000 + 3000 * t, 2, 44100.0, [&] (int i, int ch) {
                      if (c.poisoned && t == 1 && i == 4000)
                          return std::numeric_limits<float>::quiet_NaN();
                      return 0.7f * (float) std::sin (0.002 * (t + 1) * i * (i % 97 + ch + 1));
                  }));
            auto& p = params.track[t];
            p[cv::tp::slices] = 0.0f;
            p[cv::tp::hold] = 0.3f;
            p[cv::tp::release] = 0.2f;
            p[cv::tp::reso] = 0.8f;
            p[cv::tp::delay] = 0.4f;
            p[cv::tp::reverb] = 0.3f;
            setChoice (t, cv::tp::fType, t, 3);
            p[cv::tp::down] = c.reducing && t == 2 ? 0.6f : 0.0f;
            p[cv::tp::bits] = c.reducing && t == 2 ? 0.3f : 0.0f;
        }
        std::vector<float> out;
        for (int b = 0; b < 240; ++b)
        {
            std::vector<cv::Event> notes;
            for (int t = 0; t < c.playing; ++t)
                if (b % (7 + 4 * t) == t)
                    notes.push_back (note (37 * t + 5 * (b % 3), 36, t));
            if (c.moving)
                for (int t = 0; t < cv::kNumTracks; ++t)
                {
                    params.track[t][cv::tp::cutoff] = 0.5f + 0.45f * (float) std::sin (0.05 * b + t);
                    params.track[t][cv::tp::pan] = 0.5f + 0.4f * (float) std::sin (0.11 * b - t);
                    params.track[t][cv::tp::level] = 0.6f + 0.3f * (float) std::cos (0.07 * b);
                }
            run (b % 4 == 0 ? 500 : 256, notes);
            out.insert (out.end(), left.begin(), left.end());
            out.insert (out.end(), right.begin(), right.end());
        }
        return out;
    }
};

TEST_F (ChannelCornersTest, TracksThatStartStopAndMovePlayTheSameBitsSideBySide)
{
    const Case cases[] = {
        { "three tracks, settled", 3, false, false, false },
        { "three tracks, cutoffs and gains moving", 3, true, false, false },
        { "two tracks, the third asleep", 2, true, false, false },
        { "one track", 1, true, false, false },
        { "the reducer and crusher on the third track", 3, true, true, false },
        { "a NaN reaches the second track's filter", 3, true, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto alone = render (c, false);
        const auto together = render (c, true);
        cv::test::expectSameBits (alone, together);
    }
}

} // namespace
