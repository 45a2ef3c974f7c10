// Grain clouds mixed several samples of a grain at once (Engine::readLanes) against the same
// clouds mixed one sample at a time: through the whole processor for the benchmarks' grain
// worst case and every factory kit with a grain track, and through the engine for the corners
// the kits never reach (mono and short samples, reverse, the window's extreme skews, high rates).
#include "BankHelpers.h"
#include "EngineFixture.h"
#include "plugin/PluginProcessor.h"
#include "plugin/FactoryKits.h"
#include "plugin/HostTransport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace
{

using cv::test::idle;
using cv::test::makeSample;
using cv::test::pumpUntil;
namespace tp = cv::tp;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// The widths to compare with one sample at a time: those this processor has.
std::vector<int> vectorLanes()
{
    std::vector<int> lanes;
    for (const int width : { 4, 8, 16 })
        if (width <= cv::Engine::widestReadLanes())
            lanes.push_back (width);
    return lanes;
}

float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float worst = 0.0f;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max (worst, std::abs (a[i] - b[i]));
    return worst;
}

float peakOf (const std::vector<float>& a)
{
    float peak = 0.0f;
    for (float x : a)
        peak = std::max (peak, std::abs (x));
    return peak;
}

int grainsInUse (const cv::Engine& engine)
{
    int n = 0;
    for (const auto& track : engine.tracks)
        for (const auto& g : track.grains)
            n += g.owner >= 0 ? 1 : 0;
    return n;
}

struct Render
{
    std::vector<float> audio; // left then right of each block
    int mostGrains = 0;
};

// Every track five held clouds of one-second grains at the highest density: the pools stay
// full (the benchmarks' grain worst case).
void holdGrainWorstCase (CorvaneProcessor& proc, juce::MidiBuffer& midi)
{
    proc.pattern.clear();
    const std::pair<int, float> settings[] = {
        { tp::slices, 15.0f / 63.0f }, { tp::sliceMode, 0.0f }, { tp::keys, 0.0f }, { tp::voice, 1.0f },
        { tp::hold, 1.0f },  { tp::grain, 1.0f },   { tp::loop, 0.5f },   { tp::grSize, 1.0f },
        { tp::grDensity, 1.0f }, { tp::grSpray, 0.5f }, { tp::grDetune, 0.3f }, { tp::delay, 0.6f },
        { tp::reverb, 0.6f }
    };
    for (int t = 0; t < cv::kNumTracks; ++t)
    {
        for (const auto& [index, value] : settings)
            proc.trackParams[t][index]->setValueNotifyingHost (value);
        for (int n = 0; n < cv::kVoicesPerTrack - 1; ++n)
            midi.addEvent (juce::MidiMessage::noteOn (t + 1, 36 + n, (juce::uint8) 110), n);
    }
}

// `blocks` blocks of a kit (or of the worst case on kit 2) at 124 BPM, the grains mixed
// `lanes` samples at a time.
Render renderHosted (int kit, bool worstCase, int lanes, int blocks)
{
    CorvaneProcessor proc;
    cv::HostTransport head;
    head.bpm = 124.0;
    proc.setPlayHead (&head);
    proc.prepareToPlay (kRate, kBlock);
    proc.applyPreset (kit);
    EXPECT_TRUE (pumpUntil ([&proc] { return idle (proc.bank); }));
    proc.engine.readLanes = lanes;
    juce::MidiBuffer midi;
    if (worstCase)
        holdGrainWorstCase (proc, midi);
    juce::AudioBuffer<float> buffer (2, kBlock);
    Render out;
    for (int b = 0; b < blocks; ++b)
    {
        proc.processBlock (buffer, midi);
        midi.clear();
        head.advance (kBlock, kRate);
        for (int c = 0; c < 2; ++c)
            out.audio.insert (out.audio.end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + kBlock);
        out.mostGrains = std::max (out.mostGrains, grainsInUse (proc.engine));
    }
    return out;
}

TEST (GrainLanesTest, KitsAndTheWorstCaseSoundAsWhenMixedOneSampleAtATime)
{
    struct Case { int kit; bool worstCase; int blocks; };
    std::vector<Case> cases { { 2, true, 300 } };
    for (int k = 0; k < cv::kNumPresets; ++k)
    {
        CorvaneProcessor proc;
        proc.applyPreset (k);
        bool grain = false;
        for (int t = 0; t < cv::kNumTracks; ++t)
            grain = grain || proc.trackParams[t][tp::grain]->getValue() >= 0.5f;
        if (grain)
            cases.push_back ({ k, false, 750 }); // four bars
        pumpUntil ([&proc] { return idle (proc.bank); });
    }
    ASSERT_GT (cases.size(), 1u); // the kits include grain kits

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.worstCase ? "grain worst case" : cv::kPresets[c.kit].name);
        const Render reference = renderHosted (c.kit, c.worstCase, 1, c.blocks);
        if (c.worstCase)
            EXPECT_EQ (reference.mostGrains, cv::kNumTracks * cv::kGrainsPerTrack);
        else
            EXPECT_GT (reference.mostGrains, 0);
        for (const int lanes : vectorLanes())
        {
            SCOPED_TRACE (lanes);
            const Render vectors = renderHosted (c.kit, c.worstCase, lanes, c.blocks);
            ASSERT_EQ (vectors.audio.size(), reference.audio.size());
            EXPECT_EQ (largestDifference (vectors.audio, reference.audio), 0.0f);
        }
    }
}

struct GrainCornersTest : cv::test::EngineFixture
{
    // One track of grain clouds on a sample at 44.1 kHz (grains read between whole frames),
    // retriggered every ten blocks of 333 samples: the old voice fades while the new one starts.
    std::vector<float> render (int lanes, int channels, int frames)
    {
        renew();
        engine->readLanes = lanes;
        load (0, makeSample (frames, channels, 44100.0, [] (int i, int c) {
                  return 0.6f * (float) std::sin (0.013 * i * (c + 1)) + 0.2f * (float) std::sin (0.31 * i);
              }));
        std::vector<float> out;
        for (int b = 0; b < 150; ++b)
        {
            run (333, b % 10 == 0 ? std::vector<cv::Event> { note (17, 36) } : std::vector<cv::Event> {});
            out.insert (out.end(), left.begin(), left.end());
            out.insert (out.end(), right.begin(), right.end());
        }
        return out;
    }
};

TEST_F (GrainCornersTest, CornersTheKitsMissMixAsOneSampleAtATime)
{
    struct Case
    {
        const char* name;
        int channels, frames;
        float reverse, shape, pitch, size, detune, spray;
    };
    const Case cases[] = {
        { "stereo, sharp attack", 2, 96000, 0.0f, 0.0f, 0.5f, 0.5f, 0.3f, 0.5f },
        { "mono, slow swell, two octaves up", 1, 96000, 0.0f, 1.0f, 1.0f, 0.4f, 1.0f, 0.5f },
        { "reversed, wide detune", 2, 96000, 1.0f, 0.3f, 0.5f, 0.6f, 1.0f, 0.8f },
        { "mono sample shorter than a grain: reads run past its ends", 1, 3000, 0.0f, 0.5f, 0.5f, 1.0f, 0.5f, 1.0f },
        { "the same in stereo, reversed", 2, 3000, 1.0f, 0.7f, 0.5f, 1.0f, 0.5f, 1.0f },
        { "5 ms grains, two octaves down", 2, 50000, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.2f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& p = params.track[0];
        p[tp::slices] = 0.0f;
        p[tp::grain] = 1.0f;
        p[tp::hold] = 1.0f;
        p[tp::loop] = 0.5f;
        p[tp::grDensity] = 1.0f;
        p[tp::grSpread] = 1.0f;
        p[tp::reverse] = c.reverse;
        p[tp::grShape] = c.shape;
        p[tp::pitch] = c.pitch;
        p[tp::grSize] = c.size;
        p[tp::grDetune] = c.detune;
        p[tp::grSpray] = c.spray;
        const auto reference = render (1, c.channels, c.frames);
        EXPECT_GT (peakOf (reference), 0.001f); // quiet where most reads fall outside the sample
        for (const int lanes : vectorLanes())
        {
            SCOPED_TRACE (lanes);
            const auto vectors = render (lanes, c.channels, c.frames);
            ASSERT_EQ (vectors.size(), reference.size());
            EXPECT_EQ (largestDifference (vectors, reference), 0.0f);
        }
    }
}

} // namespace
