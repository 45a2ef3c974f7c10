// A track with only grain clouds sounding and its colour stages at rest mixes its grains up to
// its next event or the chunk's end in one go (Engine::grainsAhead); the segments still start
// and free the grains. Mixed one segment at a time as the reference, the same bits must come
// out: full pools, grains so short that many finish in each chunk, notes that end, steal and
// retrigger mid-block, colour stages that switch on and off, grain and plain voices sharing a
// track, reversed clouds, and blocks that split the chunks unevenly.
#include "EngineFixture.h"
#include "engine/VoiceParts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{

namespace tp = cv::tp;

struct GrainsAheadTest : cv::test::EngineFixture
{
    struct Case
    {
        const char* name;
        float size;              // grSize
        float hold;              // 1: held until released
        float voiceMode;         // 1 POLY, 0 MONO
        bool colourSwitches;     // drive and the reducer turn on and off between blocks
        bool plainVoicesToo;     // the grain switch flips between notes
        bool reverse;
        int blockSize;
        int noteEvery = 13;  // blocks between a track's notes, give or take
        bool noteOffs = true;
        int burst = 1;       // notes at each trigger, 12 samples apart: more than the voices, within a fade
    };

    std::vector<float> render (const Case& c, bool ahead)
    {
        renew();
        params = cv::test::defaultParams();
        engine->grainsAhead = ahead;
        for (int t = 0; t < cv::kNumTracks; ++t)
        {
            load (t, cv::test::makeSample (40000, 2 - t % 2, 44100.0, [t] (int i, int ch) {
                      return 0.5f * (float) std::sin (0.003 * (t + 2) * i * (i % 53 + ch + 1));
                  }));
            auto& p = params.track[t];
            p[tp::slices] = 0.0f;
            p[tp::voice] = c.voiceMode;
            p[tp::loop] = 0.5f;
            p[tp::hold] = c.hold;
            p[tp::release] = 0.2f;
            p[tp::reverse] = c.reverse ? 1.0f : 0.0f;
            p[tp::grain] = 1.0f;
            p[tp::grSize] = c.size;
            p[tp::grDensity] = 1.0f;
            p[tp::grSpray] = 0.6f;
            p[tp::grDetune] = 0.3f;
            p[tp::grShape] = 0.2f + 0.3f * (float) t;
        }

        std::vector<float> out;
        for (int b = 0; b < 250; ++b)
        {
            std::vector<cv::Event> events;
            for (int t = 0; t < cv::kNumTracks; ++t)
            {
                if (b % (c.noteEvery + 4 * t) == t)
                {
                    for (int n = 0; n < c.burst; ++n)
                        events.push_back (note (29 * t + 7 * (b % 5) + 12 * n, 36 + (b + n) % 4, t));
                }
                if (c.noteOffs && b % (23 + 3 * t) == 15)
                    events.push_back (note (91 + 11 * t, 36 + (b + 1) % 4, t, cv::Event::NoteOff));
            }
            if (c.colourSwitches && b % 6 == 2)
                for (int t = 0; t < cv::kNumTracks; ++t)
                {
                    params.track[t][tp::drive] = (b / 6 + t) % 3 == 0 ? 0.6f : 0.0f;
                    params.track[t][tp::down] = (b / 6 + t) % 4 == 1 ? 0.4f : 0.0f;
                }
            if (c.plainVoicesToo && b % 5 == 4)
                for (int t = 0; t < cv::kNumTracks; ++t)
                    params.track[t][tp::grain] = (b / 5 + t) % 3 == 0 ? 0.0f : 1.0f;
            run (c.blockSize + (b % 3) * 37, events);
            out.insert (out.end(), left.begin(), left.end());
            out.insert (out.end(), right.begin(), right.end());
        }
        return out;
    }
};

TEST_F (GrainsAheadTest, CloudsMixedAheadPlayTheBitsOfSegmentBySegment)
{
    const Case cases[] = {
        { "full pools, held", 0.8f, 1.0f, 1.0f, false, false, false, 256 },
        { "full pools of short grains, every voice busy", 0.3f, 1.0f, 1.0f, false, false, false, 256, 3, false },
        { "bursts of notes steal voices whose grains sound", 0.3f, 1.0f, 1.0f, false, false, false, 256, 5, false,
          cv::kVoicesPerTrack + 2 },
        { "grains of a few milliseconds: many finish in every chunk", 0.05f, 1.0f, 1.0f, false, false, false, 256 },
        { "holds that run out, one voice taking over from the last", 0.5f, 0.3f, 0.0f, false, false, false, 300 },
        { "colour stages switching on and off", 0.6f, 1.0f, 1.0f, true, false, false, 256 },
        { "grain and plain voices sounding together on one track", 0.4f, 1.0f, 1.0f, false, true, false, 333, 2, false },
        { "reversed clouds in uneven blocks", 0.7f, 1.0f, 1.0f, false, false, true, 101 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto segments = render (c, false);
        const auto ahead = render (c, true);
        cv::test::expectSameBits (segments, ahead);
    }
}

// A grain's length is counted ahead from its phase step: the count must be the chain's own,
// one float sum after another from 0 until 1 or past it.
TEST (GrainLengthTest, StepsToOneAreThoseOfTheChain)
{
    const auto chain = [] (float step) {
        float phase = 0.0f;
        int64_t steps = 0;
        while (phase < 1.0f)
        {
            phase += step;
            ++steps;
        }
        return steps;
    };
    std::vector<float> steps = { 1.0f, 0.5f, 0.3f, 1.0f / 3.0f, 1.0f / 240.0f, 1.0f / 2400.0f, 1.0f / 48000.0f,
                                 1.0f / 65536.0f, 1.0f / 96000.0f, 1.5f * 0x1p-12f, 0x1p-12f + 0x1p-35f };
    std::mt19937 random (3);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    for (int i = 0; i < 300; ++i)
        steps.push_back (1.0f / std::exp2 (1.0f + 16.0f * unit (random))); // grains of 2 to 131072 samples
    for (const float step : steps)
    {
        SCOPED_TRACE (step);
        EXPECT_EQ (cv::voice::phaseStepsToOne (step), chain (step));
    }
    // Steps below half an ulp of the phases they would reach stop it short of 1.
    EXPECT_EQ (cv::voice::phaseStepsToOne (0x1p-26f), -1);
    EXPECT_EQ (cv::voice::phaseStepsToOne (0.0f), -1);
}

} // namespace
