// Each track on an output of its own: what it carries, and what the main output keeps.
#include "EngineFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{

using cv::tp::delay;
using cv::tp::level;
using cv::tp::mute;
using cv::tp::reverb;

// Three tracks, each with a sample of its own, hit at the start; both sends on, levels low
// enough that no output reaches the soft clipper.
struct TrackOutputsTest : cv::test::EngineFixture
{
    static constexpr int kBlock = 480, kBlocks = 60;

    TrackOutputsTest()
    {
        for (int t = 0; t < cv::kNumTracks; ++t)
        {
            load (t, cv::test::makeSample (24000, 2, 48000.0, [t] (int i, int c)
                                           { return 0.3f * (float) std::sin (0.013 * (t + 2) * i + c) * std::exp (-i / 9000.0f); }));
            params.track[t][level] = 0.5f;
            params.track[t][delay] = 0.6f;
            params.track[t][reverb] = 0.5f;
            params.track[t][cv::tp::pan] = 0.2f + 0.3f * (float) t;
        }
        params.global[cv::gp::dlyFdbk] = 0.5f;
        params.global[cv::gp::master] = 0.7f; // the main level applies to every output
    }

    struct Render
    {
        std::vector<float> main[2], own[2];
    };

    // The whole render: main output and track `watched`'s own output, left then right.
    Render render (int watched)
    {
        renew();
        Render out;
        for (int b = 0; b < kBlocks; ++b)
        {
            std::vector<cv::Event> hits;
            if (b == 0 || b == 20)
                for (int t = 0; t < cv::kNumTracks; ++t)
                    hits.push_back (note (7 * t, 36, t));
            run (kBlock, hits);
            out.main[0].insert (out.main[0].end(), left.begin(), left.end());
            out.main[1].insert (out.main[1].end(), right.begin(), right.end());
            out.own[0].insert (out.own[0].end(), trackLeft[watched].begin(), trackLeft[watched].end());
            out.own[1].insert (out.own[1].end(), trackRight[watched].begin(), trackRight[watched].end());
        }
        return out;
    }
};

TEST_F (TrackOutputsTest, ATracksOutputIsItsShareOfTheMixAndMainKeepsTheRest)
{
    // Each track, through both ways the engine runs the channels, to a stereo and a mono output.
    for (const bool together : { true, false })
        for (const bool mono : { false, true })
            for (int t = 0; t < cv::kNumTracks; ++t)
            {
                SCOPED_TRACE (testing::Message() << "track " << t + 1 << (together ? ", channels side by side" : ", one by one")
                                                 << (mono ? ", mono output" : ""));
                auto setUp = [&] (bool own)
                {
                    for (auto& o : ownOutput)
                        o = false;
                    ownOutput[t] = own;
                    ownOutputMono = mono;
                };
                const auto prepared = [&] { engine->channelsTogether = together; };

                // All in the main mix.
                setUp (false);
                renew();
                const auto all = [&]
                {
                    prepared();
                    return render (t);
                }();

                // The track on its own output.
                setUp (true);
                const auto split = [&]
                {
                    renew();
                    prepared();
                    return render (t);
                }();

                // The track alone, its sends off, in the main mix: its share of the mix, which its
                // own output must carry bit for bit (the returns are silent then).
                setUp (false);
                const auto saved = params;
                for (int other = 0; other < cv::kNumTracks; ++other)
                    params.track[other][mute] = other == t ? 0.0f : 1.0f;
                params.track[t][delay] = params.track[t][reverb] = 0.0f;
                const auto alone = [&]
                {
                    renew();
                    prepared();
                    return render (t);
                }();
                params = saved;

                const auto frames = all.main[0].size();
                float worst = 0.0f, loudest = 0.0f;
                int differences = 0;
                for (size_t i = 0; i < frames; ++i)
                {
                    for (int c = 0; c < 2; ++c)
                    {
                        // Main keeps the other tracks and every track's echoes: with the track's
                        // output added back, it is the mix, but for the order of the sums.
                        const float own = mono ? split.own[0][i] : split.own[c][i];
                        const float back = mono ? split.main[0][i] + split.main[1][i] - (all.main[0][i] + all.main[1][i]) + 2.0f * own
                                                : split.main[c][i] + own - all.main[c][i];
                        worst = std::max (worst, std::abs (back));
                        loudest = std::max (loudest, std::abs (own));
                    }
                    if (mono)
                        differences += split.own[0][i] != 0.5f * (alone.main[0][i] + alone.main[1][i]);
                    else
                        differences += split.own[0][i] != alone.main[0][i] || split.own[1][i] != alone.main[1][i];
                }
                EXPECT_GT (loudest, 0.05f);
                EXPECT_LT (worst, 2.0e-6f);
                EXPECT_EQ (differences, 0);
            }
}

TEST (TrackOutputStage, EachSampleIsClippedOnItsOwnAndABadOneIsSilence)
{
    // A track's own output through the main gain of each sample and the soft clipper: samples
    // past the knee are clipped, a non-finite one is silence, and its neighbours are untouched.
    auto engine = std::make_unique<cv::Engine>();
    engine->prepare (48000.0);
    constexpr int n = 29, t = 2;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (int i = 0; i < n; ++i)
    {
        engine->trackMixL[t][i] = 0.4f * std::sin (0.9f * (float) i);
        engine->trackMixR[t][i] = -0.3f * std::cos (0.2f * (float) i);
        engine->mainGains[i] = 0.5f + 0.05f * (float) i;
    }
    engine->trackMixL[t][4] = 3.0f;
    engine->trackMixR[t][9] = nan;
    engine->trackMixL[t][17] = -inf;
    float left[n + 5] {}, right[n + 5] {}, mono[n + 5] {};
    engine->writeTrackOutput (t, left, right, 5, n);
    engine->writeTrackOutput (t, mono, nullptr, 5, n);
    for (int i = 0; i < n; ++i)
    {
        SCOPED_TRACE (testing::Message() << "sample " << i);
        const bool bad = i == 9 || i == 17;
        const float l = bad ? 0.0f : cv::softClip (engine->mainGains[i] * engine->trackMixL[t][i]);
        const float r = bad ? 0.0f : cv::softClip (engine->mainGains[i] * engine->trackMixR[t][i]);
        EXPECT_EQ (left[i + 5], l);
        EXPECT_EQ (right[i + 5], r);
        EXPECT_EQ (mono[i + 5], 0.5f * (l + r));
    }
    EXPECT_LE (left[4 + 5], 1.0f);
}

} // namespace
