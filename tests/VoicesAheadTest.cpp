// While the control passes leave a track's voices as they are, its voices render up to the
// next event in one call instead of one control segment at a time (Engine::voicesAhead).
// Rendered one segment at a time as the reference, the same bits must come out: held loops and
// one-shots, a voice warped a hair off the song's tempo (the pass after its trigger changes its
// rate), knobs that move from block to block, a hold that runs out, an envelope that sweeps,
// notes that start and stop mid-block, voices whose window or release ends after a long silence
// (the channel's filter has settled while they still play), grain clouds, and the LFO on the
// pitch and on the cutoff.
#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

namespace tp = cv::tp;

struct VoicesAheadTest : cv::test::EngineFixture
{
    struct Case
    {
        const char* name;
        float loop;          // 0 OFF, 0.5 LOOP, 1 PING
        float hold;          // 1: held until released
        float fEnv;          // 0.5: the envelope sweeps nothing
        bool warp;           // WARP on, the samples' tempo a hair off the song's
        bool knobsMove;      // pitch and cutoff change every few blocks
        bool reverse;
        bool silentTail = false; // the sample ends in a long stretch of digital silence
        bool grain = false;      // grain clouds with a full pool
        float lfoDepth = 0.5f;   // 0.5: the LFO moves nothing
        float lfoDest = 0.0f;    // 0 the pitch, 4 / 13 the cutoff
    };

    std::vector<float> render (const Case& c, bool ahead)
    {
        renew();
        params = cv::test::defaultParams();
        engine->voicesAhead = ahead;
        for (int t = 0; t < cv::kNumTracks; ++t)
        {
            const int length = c.silentTail ? 8000 : 30000;
            load (t, cv::test::makeSample (length, 2, 44100.0, [t, c] (int i, int ch) {
                      if (c.silentTail && i >= 1500)
                          return 0.0f;
                      return 0.5f * (float) std::sin (0.002 * (t + 2) * i * (i % 71 + ch + 1));
                  }));
            auto& p = params.track[t];
            p[tp::slices] = 0.0f;
            p[tp::voice] = 1.0f; // POLY
            p[tp::loop] = c.loop;
            p[tp::hold] = c.hold;
            p[tp::release] = 0.2f;
            p[tp::fEnv] = c.fEnv;
            p[tp::reso] = 0.5f;
            p[tp::reverse] = c.reverse ? 1.0f : 0.0f;
            p[tp::warp] = c.warp ? 1.0f : 0.0f;
            p[tp::grain] = c.grain ? 1.0f : 0.0f;
            p[tp::grSize] = 0.8f;
            p[tp::grDensity] = 1.0f;
            p[tp::lfoDepth] = c.lfoDepth;
            p[tp::lfoDest] = c.lfoDest;
            p[tp::lfoRate] = 0.7f;
            slots[t].tempo.store (c.warp ? transport.bpm * 1.00005 : 120.0);
        }

        std::vector<float> out;
        for (int b = 0; b < 120; ++b)
        {
            std::vector<cv::Event> events;
            for (int t = 0; t < cv::kNumTracks; ++t)
            {
                if (b % (17 + 4 * t) == t)
                    events.push_back (note (37 * t + 5 * (b % 7), 36 + b % 3, t));
                if (b % (29 + 3 * t) == 20)
                    events.push_back (note (101 + 13 * t, 36 + (b + 1) % 3, t, cv::Event::NoteOff));
            }
            if (c.knobsMove && b % 5 == 3)
                for (int t = 0; t < cv::kNumTracks; ++t)
                {
                    params.track[t][tp::pitch] = 0.5f + 0.1f * (float) std::sin (0.4 * b + t);
                    params.track[t][tp::cutoff] = 0.6f + 0.3f * (float) std::cos (0.3 * b);
                }
            run (b % 4 == 0 ? 500 : 256, events);
            out.insert (out.end(), left.begin(), left.end());
            out.insert (out.end(), right.begin(), right.end());
        }
        return out;
    }
};

TEST_F (VoicesAheadTest, VoicesRenderedAheadPlayTheBitsOfSegmentByOne)
{
    const Case cases[] = {
        { "held loops", 0.5f, 1.0f, 0.5f, false, false, false },
        { "held one-shots", 0.0f, 1.0f, 0.5f, false, false, false },
        { "held ping-pong loops played backwards", 1.0f, 1.0f, 0.5f, false, false, true },
        { "held warped loops a hair off the song's tempo", 0.5f, 1.0f, 0.5f, true, false, false },
        { "knobs moving from block to block", 0.5f, 1.0f, 0.5f, true, true, false },
        { "a hold that runs out", 0.5f, 0.3f, 0.5f, false, false, false },
        { "the envelope sweeping", 0.5f, 1.0f, 0.8f, false, true, false },
        { "one-shots that end in a long silence", 0.0f, 1.0f, 0.5f, false, false, false, true },
        { "releases that end in a long silence", 0.0f, 0.3f, 0.5f, false, false, false, true },
        { "grain clouds with a full pool", 0.5f, 1.0f, 0.5f, false, false, false, false, true },
        { "the LFO on the pitch", 0.5f, 1.0f, 0.5f, true, false, false, false, false, 0.9f, 0.0f },
        { "the LFO on the cutoff", 0.0f, 0.6f, 0.7f, false, true, false, false, false, 0.1f, 4.0f / 13.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto segments = render (c, false);
        const auto ahead = render (c, true);
        cv::test::expectSameBits (segments, ahead);
    }
}

} // namespace
