// Every parameter at a random value in every block, for minutes of audio: whatever the host
// automates, the output stays finite and within the soft clipper's ±1.
#include "plugin/HostTransport.h"
#include "BankHelpers.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using cv::test::idle;
using cv::test::pumpUntil;

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr double kSecondsPerKit = 45.0; // four kits: three minutes of audio

// The host transport, at 120.0 BPM unless a test says otherwise.
struct PlayingHead : cv::HostTransport
{
    PlayingHead() { bpm = 120.0; }
};

// Mostly anywhere in 0..1, now and then exactly at an end of the range.
float randomValue (juce::Random& random)
{
    switch (random.nextInt (16))
    {
        case 0: return 0.0f;
        case 1: return 1.0f;
        default: return random.nextFloat();
    }
}

TEST (ParamFuzzTest, RandomValuesForEveryParameterInEveryBlockStaySound)
{
    CorvaneProcessor proc;
    PlayingHead head;
    proc.setPlayHead (&head);
    proc.prepareToPlay (kRate, kBlock);

    std::vector<juce::RangedAudioParameter*> all;
    for (auto& row : proc.trackParams)
        all.insert (all.end(), std::begin (row), std::end (row));
    all.insert (all.end(), std::begin (proc.globalParams), std::end (proc.globalParams));
    ASSERT_EQ ((int) all.size(), cv::kNumParams);

    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    juce::Random random (31337);
    const int blocksPerKit = (int) (kSecondsPerKit * kRate / kBlock);

    // Kits with patterns on every track, their factory samples loaded; the transport plays.
    for (int kit : { 2, 5, 8, 11 })
    {
        SCOPED_TRACE ("kit " + std::to_string (kit));
        proc.applyPreset (kit);
        ASSERT_TRUE (pumpUntil ([&] { return idle (proc.bank); }));

        for (int b = 0; b < blocksPerKit; ++b)
        {
            for (auto* p : all)
                p->setValueNotifyingHost (randomValue (random));
            if (b % 200 == 0)
                head.bpm = 40.0 + 260.0 * random.nextDouble();
            if (random.nextInt (4) == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1 + random.nextInt (3), 36 + random.nextInt (40),
                                                          (juce::uint8) (1 + random.nextInt (127))),
                               random.nextInt (kBlock));

            proc.processBlock (buffer, midi);
            head.ppq += kBlock * head.bpm / 60.0 / kRate;

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kBlock; ++i)
                {
                    const float x = buffer.getSample (c, i);
                    ASSERT_TRUE (std::isfinite (x) && std::abs (x) <= 1.0f)
                        << "block " << b << ", channel " << c << ", sample " << i << ": " << x;
                }
        }
    }
    proc.setPlayHead (nullptr);
}

} // namespace
