// A plain track (nothing locked, held by a scene or moved by the LFO) skips the rest
// of its control pass while its knobs and its filter envelope's sweep hold still. Rendered with
// every pass run whole as the reference, the same bits must come out: knobs that move while a
// track is silent, an envelope that keeps decaying between notes, the LFO at zero depth and
// off it, a scene that holds a value while the crossfader moves, and voices whose rate the
// passes change while they sound.
#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{

struct ControlReuseTest : cv::test::EngineFixture
{
    struct Case
    {
        const char* name;
        bool knobsMoveWhileSilent; // cutoff, pan, level and ENV change between the notes
        float fEnv;                // 0.5: the envelope sweeps nothing
        float lfoDepth;            // 0.5: the LFO moves nothing
        bool sceneHoldsCutoff;     // scene B holds track 1's cutoff while the crossfader moves
        bool warpNearSongTempo = false; // WARP on, the samples' tempo a hair off the song's
    };

    std::vector<float> render (const Case& c, bool reuse)
    {
        renew();
        params = cv::test::defaultParams();
        engine->reusePlainPasses = reuse;
        for (int t = 0; t < cv::kNumTracks; ++t)
        {
            load (t, cv::test::makeSample (6000, 2, 44100.0, [t] (int i, int ch) {
                      return 0.6f * (float) std::sin (0.003 * (t + 1) * i * (i % 89 + ch + 1));
                  }));
            auto& p = params.track[t];
            p[cv::tp::slices] = 0.0f;
            p[cv::tp::hold] = 0.1f;
            p[cv::tp::release] = 0.1f;
            p[cv::tp::reso] = 0.6f;
            p[cv::tp::fEnv] = c.fEnv;
            p[cv::tp::fDecay] = 0.4f;
            p[cv::tp::lfoDepth] = c.lfoDepth;
            p[cv::tp::lfoDest] = 4.0f / 13.0f; // cutoff
            p[cv::tp::delay] = 0.3f;
            // Close enough to the song's tempo that a note starts unstretched at the tempo
            // ratio; the control passes while it sounds set its rate from the pitch alone.
            p[cv::tp::warp] = c.warpNearSongTempo ? 1.0f : 0.0f;
            slots[t].tempo.store (c.warpNearSongTempo ? transport.bpm * 1.00005 : 120.0);
        }
        for (int j = 0; j < cv::kSceneTrackParamCount; ++j)
            for (int t = 0; t < cv::kNumTracks; ++t)
            {
                const int slot = cv::sceneTrackSlot (t, j);
                scenes.a[slot].store (std::numeric_limits<float>::quiet_NaN());
                scenes.b[slot].store (c.sceneHoldsCutoff && t == 0 && cv::kSceneTrackParams[j] == cv::tp::cutoff
                                          ? 0.2f
                                          : std::numeric_limits<float>::quiet_NaN());
            }

        std::vector<float> out;
        for (int b = 0; b < 200; ++b)
        {
            std::vector<cv::Event> notes;
            for (int t = 0; t < cv::kNumTracks; ++t)
                if (b % (23 + 6 * t) == 2 * t) // long silences between short notes
                    notes.push_back (note (41 * t + 3 * (b % 5), 36, t));
            if (c.knobsMoveWhileSilent && b % 9 == 4)
                for (int t = 0; t < cv::kNumTracks; ++t)
                {
                    auto& p = params.track[t];
                    p[cv::tp::cutoff] = 0.55f + 0.4f * (float) std::sin (0.3 * b + t);
                    p[cv::tp::pan] = 0.5f + 0.4f * (float) std::sin (0.17 * b - t);
                    p[cv::tp::level] = 0.6f + 0.3f * (float) std::cos (0.2 * b);
                    p[cv::tp::fEnv] = c.fEnv + 0.1f * (float) std::sin (0.5 * b);
                }
            params.global[cv::gp::xfade] = 0.5f + 0.5f * (float) std::sin (0.05 * b);
            run (b % 3 == 0 ? 480 : 256, notes);
            out.insert (out.end(), left.begin(), left.end());
            out.insert (out.end(), right.begin(), right.end());
        }
        return out;
    }
};

TEST_F (ControlReuseTest, SkippedPassesPlayTheBitsOfWholeOnes)
{
    const Case cases[] = {
        { "knobs still, no envelope sweep, no LFO", false, 0.5f, 0.5f, false },
        { "knobs moving while silent", true, 0.5f, 0.5f, false },
        { "the envelope sweeping and decaying between notes", false, 0.9f, 0.5f, false },
        { "knobs and envelope moving", true, 0.2f, 0.5f, false },
        { "the LFO on the cutoff", true, 0.8f, 0.85f, false },
        { "a scene holds the first track's cutoff", true, 0.7f, 0.5f, true },
        { "sounding voices warped a hair off the song's tempo", false, 0.5f, 0.5f, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto whole = render (c, false);
        const auto reused = render (c, true);
        cv::test::expectSameBits (whole, reused);
    }
}

} // namespace
