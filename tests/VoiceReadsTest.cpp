// A steady voice reads several output samples at a time (Engine::readLanes); one at a time is
// the reference. Every width must play the same bits, through the whole processor: each
// factory kit playing its patterns, and every voice of every track held, stretched and
// transposed.
#include "BankHelpers.h"
#include "EngineFixture.h"
#include "plugin/PluginProcessor.h"
#include "plugin/FactoryKits.h"
#include "plugin/HostTransport.h"
#include "engine/VoiceParts.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <random>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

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
    // Lower still, and two octaves down so that the heads read about a frame a sample.
    renderings.push_back ({ "every voice stretched two octaves down at 11.025 kHz", 2, 137.0, 80,
                            everyVoiceStretched (-24.0f), 11025.0 });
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
        for (const int lanes : { 4, 8, 16 })
        {
            if (lanes > widest)
                continue;
            SCOPED_TRACE (lanes);
            const auto out = render (r, lanes);
            ASSERT_EQ (out.size(), reference.size());
            for (size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ (out[i], reference[i]) << "sample " << i;
        }
    }
}

// A stereo sample whose channels each end where the process's memory stops: a page it may not
// touch follows each, so a read past a channel's last frame ends the test at once.
struct GuardedSample
{
    const size_t page = (size_t) sysconf (_SC_PAGESIZE);
    const int frames;
    const size_t pages; // one channel's, its guard page not counted
    char* memory = nullptr;

    explicit GuardedSample (int length)
        : frames (length), pages ((length * sizeof (float) + page - 1) / page)
    {
        memory = (char*) mmap (nullptr, 2 * span(), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        for (int c = 0; c < 2; ++c)
            mprotect (memory + c * span() + pages * page, page, PROT_NONE);
    }

    ~GuardedSample() { munmap (memory, 2 * span()); }

    size_t span() const { return (pages + 1) * page; }

    float* channel (int c) const { return (float*) (memory + c * span() + pages * page) - frames; }

    std::shared_ptr<cv::SampleData> sample() const
    {
        auto s = std::make_shared<cv::SampleData>();
        float* const data[2] = { channel (0), channel (1) };
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                data[c][i] = 0.5f * (float) std::sin (0.021 * i * (c + 1)) + 0.2f * (float) std::sin (0.37 * i);
        s->buffer.setDataToReferTo (data, 2, frames);
        s->sampleRate = 44100.0;
        s->length = frames;
        s->peak = s->buffer.getMagnitude (0, frames);
        return s;
    }
};

struct SampleEndsTest : cv::test::EngineFixture
{
    std::vector<float> render (const GuardedSample& memory, int lanes)
    {
        renew();
        engine->readLanes = lanes;
        load (0, memory.sample());
        std::vector<float> out;
        for (int b = 0; b < 80; ++b)
        {
            run (kBlock, b == 0 ? std::vector<cv::Event> { note (5, 36) } : std::vector<cv::Event> {});
            out.insert (out.end(), left.begin(), left.end());
            out.insert (out.end(), right.begin(), right.end());
        }
        return out;
    }
};

// Vector reads load whole rows of frames around the ones they use: at a sample's ends those
// rows must stop at its last frame. Ping-pong voices read right up to both ends, and grains
// land as close to them as their length allows.
TEST_F (SampleEndsTest, ReadsUpToASamplesLastFrameTouchNothingPastIt)
{
    struct Case
    {
        const char* name;
        float semis, grain, reverse;
    };
    const Case cases[] = {
        { "ping-pong", 0.0f, 0.0f, 0.0f },
        { "ping-pong, up nine semitones", 9.0f, 0.0f, 0.0f },
        { "ping-pong, reversed, down five", -5.0f, 0.0f, 1.0f },
        { "grains sprayed over the whole sample", 0.0f, 1.0f, 0.0f },
        { "grains reversed, up seven", 7.0f, 1.0f, 1.0f },
    };
    const GuardedSample memory (12001);
    ASSERT_NE (memory.memory, MAP_FAILED);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& p = params.track[0];
        p[cv::tp::slices] = 0.0f;
        p[cv::tp::hold] = 1.0f;
        p[cv::tp::loop] = c.grain > 0.0f ? 0.5f : 1.0f; // grains scan round; voices ping-pong
        p[cv::tp::reverse] = c.reverse;
        p[cv::tp::pitch] = (c.semis + 24.0f) / 48.0f;
        p[cv::tp::grain] = c.grain;
        p[cv::tp::grSize] = 0.2f;
        p[cv::tp::grDensity] = 1.0f;
        p[cv::tp::grSpray] = 1.0f;
        p[cv::tp::grDetune] = 0.2f;
        const auto reference = render (memory, 1);
        for (const int lanes : { 4, 8, 16 })
        {
            if (lanes > cv::Engine::widestReadLanes())
                continue;
            SCOPED_TRACE (lanes);
            cv::test::expectSameBits (reference, render (memory, lanes));
        }
    }
}

// Positions and phases moved on by a step over and over: a vector path may work out
// start + k increment side by side only where that gives the very sums of the chain
// start + step + step + ...
template <typename T>
bool chainMatches (T start, T step, int n, T increment)
{
    T chain = start;
    for (int k = 1; k <= n; ++k)
    {
        chain += step;
        const T side = start + (T) k * increment;
        if (std::memcmp (&chain, &side, sizeof chain) != 0)
            return false;
    }
    return true;
}

TEST (ExactStepsTest, SumsGoSideBySideOnlyWhereTheChainNeverRounds)
{
    struct Case
    {
        const char* what;
        double pos, step;
        int n;
        bool exact;
    };
    const double rate = (double) 0.91875f; // a float rate, as voices and grains have
    const Case cases[] = {
        { "a float rate well inside a binade", 1000.25, rate, 16, true },
        { "a position with every bit set", 1000.0 + 1.0 / 3.0, rate, 16, true },
        { "backwards", 700.0 + 1.0 / 7.0, -rate, 8, true },
        { "standing still", 5000.5, 0.0, 16, true },
        { "across a power of two", 1023.0 + 1.0 / 3.0, rate, 16, false },
        { "down across a power of two", 1025.0 + 1.0 / 3.0, -rate, 16, false },
        { "a step finer than the position's ulp", 3.0, 0.1, 8, false },
        { "a step whose lowest bit is half the position's ulp", 2.5, 0.25 + 0x1p-52, 4, false },
        { "a position so far on that the rate's low bits fall off", 1073741824.5, rate, 4, false },
        { "at zero", 0.0, rate, 16, false },
        { "before the start", -12.5, rate, 16, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (cv::voice::exactSteps (c.pos, c.step, c.n), c.exact);
        if (c.exact)
        {
            EXPECT_TRUE (chainMatches (c.pos, c.step, c.n, c.step));
        }
    }

    // Wherever it says yes, the chain agrees: over positions near and across powers of two and
    // steps of every size a rate can take.
    std::mt19937 random (11);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    int taken = 0;
    for (int i = 0; i < 200000; ++i)
    {
        const double pos = std::ldexp (1.0, (int) (unit (random) * 24.0)) * (0.9 + 0.2 * unit (random));
        const float step = (float) ((unit (random) < 0.5 ? -1.0 : 1.0) * std::exp2 (8.0 * unit (random) - 4.0));
        const int n = 4 << (i % 3);
        if (cv::voice::exactSteps (pos, step, n))
        {
            ++taken;
            ASSERT_TRUE (chainMatches (pos, (double) step, n, (double) step)) << pos << " + k " << step;
        }
    }
    EXPECT_GT (taken, 100000); // most positions and float steps qualify
}

TEST (ExactStepsTest, PhasesGoSideBySideOnlyWhereEveryStepAddsTheSame)
{
    struct Case
    {
        const char* what;
        float phase, step;
        int n;
        bool even;
    };
    const Case cases[] = {
        { "a one-second grain in its second half", 0.7f, 1.0f / 48000.0f, 16, true },
        { "a stretch head early in its window", 0.3f, 1.0f / 2064.0f, 16, true },
        { "a step below half an ulp adds nothing", 0.9f, 2.0e-8f, 16, true },
        { "across a half", 0.499f, 1.0f / 2064.0f, 16, false },
        { "a step of exactly one and a half ulps ties", 0.75f, 1.5f * 0x1p-24f, 8, false },
        { "a window's start", 0.0f, 1.0f / 48000.0f, 16, false },
        { "a phase so small its ulps are subnormal", 0x1p-120f, 0x1p-121f, 4, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        float increment = -1.0f;
        EXPECT_EQ (cv::voice::evenPhaseSteps (c.phase, c.step, c.n, increment), c.even);
        if (c.even)
        {
            EXPECT_TRUE (chainMatches (c.phase, c.step, c.n, increment));
        }
    }

    std::mt19937 random (5);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    int taken = 0;
    for (int i = 0; i < 200000; ++i)
    {
        const float phase = std::ldexp (unit (random), -(int) (unit (random) * 6.0f));
        const float step = 1.0f / std::exp2 (4.0f + 14.0f * unit (random)); // windows of 16 to 262144 samples
        const int n = 4 << (i % 3);
        float increment;
        if (cv::voice::evenPhaseSteps (phase, step, n, increment))
        {
            ++taken;
            ASSERT_TRUE (chainMatches (phase, step, n, increment)) << phase << " + k " << step;
        }
    }
    EXPECT_GT (taken, 100000);
}

} // namespace
