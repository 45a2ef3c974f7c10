// A steady voice reads several output samples at a time (Engine::readLanes); one at a time is
// the reference. Every width must play the same sound, through the whole processor: each
// factory kit playing its patterns, and every voice of every track held, stretched and
// transposed.
#include "BankHelpers.h"
#include "plugin/PluginProcessor.h"
#include "plugin/FactoryKits.h"
#include "plugin/HostTransport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr float kTolerance = 1.0e-6f;

using Setup = std::function<void (CorvaneProcessor&, juce::MidiBuffer&)>;

struct Rendering
{
    std::string what;
    int kit;
    double bpm;
    int blocks;
    Setup setup;
    double rate = kRate; // the host's
};

// Every voice of every track sounding, time-stretched at a tempo away from the samples' own,
// transposed and looped, through the whole track channel; the held notes start in the first
// block.
Setup everyVoiceStretched (float semis)
{
    return [semis] (CorvaneProcessor& proc, juce::MidiBuffer& midi) {
        proc.pattern.clear();
        const std::pair<int, float> values[] = {
            { cv::tp::slices, 15.0f / 63.0f }, { cv::tp::sliceMode, 0.0f }, { cv::tp::keys, 0.0f },
            { cv::tp::voice, 1.0f }, { cv::tp::loop, 0.5f }, { cv::tp::hold, 1.0f }, { cv::tp::warp, 1.0f },
            { cv::tp::cutoff, 0.55f }, { cv::tp::reso, 0.6f }, { cv::tp::fType, 0.5f }, { cv::tp::drive, 0.7f },
            { cv::tp::bits, 0.6f }, { cv::tp::down, 0.4f }, { cv::tp::delay, 0.5f }, { cv::tp::reverb, 0.5f },
            { cv::tp::pitch, (semis + 24.0f) / 48.0f },
        };
        for (int t = 0; t < cv::kNumTracks; ++t)
        {
            for (const auto& [index, value] : values)
                proc.trackParams[t][index]->setValueNotifyingHost (value);
            for (int n = 0; n < cv::kVoicesPerTrack - 1; ++n)
                midi.addEvent (juce::MidiMessage::noteOn (t + 1, 36 + n, (juce::uint8) 110), n);
        }
    };
}

// The same held voices without the stretch: plain reads, looped, ping-ponged and reversed.
Setup everyVoicePlain (float loop, float reverse)
{
    return [loop, reverse] (CorvaneProcessor& proc, juce::MidiBuffer& midi) {
        everyVoiceStretched (-5.0f) (proc, midi);
        for (int t = 0; t < cv::kNumTracks; ++t)
        {
            proc.trackParams[t][cv::tp::warp]->setValueNotifyingHost (0.0f);
            proc.trackParams[t][cv::tp::loop]->setValueNotifyingHost (loop);
            proc.trackParams[t][cv::tp::reverse]->setValueNotifyingHost (reverse);
        }
    };
}

std::vector<float> render (const Rendering& r, int lanes)
{
    auto proc = std::make_unique<CorvaneProcessor>();
    cv::HostTransport head;
    head.bpm = r.bpm;
    proc->setPlayHead (&head);
    proc->prepareToPlay (r.rate, kBlock);
    proc->applyPreset (r.kit);
    EXPECT_TRUE (cv::test::pumpUntil ([&] { return cv::test::idle (proc->bank); }));
    proc->engine.readLanes = lanes;

    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    if (r.setup)
        r.setup (*proc, midi);
    std::vector<float> out;
    for (int b = 0; b < r.blocks; ++b)
    {
        proc->processBlock (buffer, midi);
        midi.clear();
        head.advance (kBlock, r.rate);
        for (int c = 0; c < 2; ++c)
            out.insert (out.end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + kBlock);
    }
    return out;
}

TEST (VoiceReadsTest, EveryWidthPlaysWhatOneSampleAtATimePlays)
{
    std::vector<Rendering> renderings;
    for (int k = 0; k < cv::kNumPresets; ++k)
        renderings.push_back ({ cv::kPresets[k].name, k, 124.0, 400, nullptr }); // 4.3 s: two bars and more
    renderings.push_back ({ "every voice stretched", 2, 137.0, 300, everyVoiceStretched (0.0f) });
    renderings.push_back ({ "every voice stretched, up a fifth", 2, 137.0, 300, everyVoiceStretched (7.0f) });
    renderings.push_back ({ "every voice stretched, down an octave", 2, 93.0, 300, everyVoiceStretched (-12.0f) });
    // At a low host rate the stretch's window is short: its table reads spread wider.
    renderings.push_back ({ "every voice stretched at 22.05 kHz", 2, 137.0, 150, everyVoiceStretched (0.0f), 22050.0 });
    renderings.push_back ({ "every voice looped", 2, 124.0, 300, everyVoicePlain (0.5f, 0.0f) });
    renderings.push_back ({ "every voice looped backwards", 2, 124.0, 300, everyVoicePlain (0.5f, 1.0f) });
    renderings.push_back ({ "every voice ping-ponged", 2, 124.0, 300, everyVoicePlain (1.0f, 1.0f) });
    renderings.push_back ({ "every voice once", 2, 124.0, 300, everyVoicePlain (0.0f, 0.0f) });

    const int widest = cv::Engine::widestReadLanes();
    ASSERT_GE (widest, 1);
    for (const auto& r : renderings)
    {
        SCOPED_TRACE (r.what);
        const auto reference = render (r, 1);
        float loudest = 0.0f;
        for (float s : reference)
            loudest = std::max (loudest, std::abs (s));
        if (r.setup || r.kit != 0) // "Init" has no steps
        {
            ASSERT_GT (loudest, 0.01f);
        }
        for (const int lanes : { 4, 8 })
        {
            if (lanes > widest)
                continue;
            SCOPED_TRACE (lanes);
            const auto out = render (r, lanes);
            ASSERT_EQ (out.size(), reference.size());
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_NEAR (out[i], reference[i], kTolerance) << "sample " << i;
        }
    }
}

} // namespace
