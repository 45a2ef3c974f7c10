#include "samples/Analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

namespace
{

struct Burst
{
    int at;
    float amplitude;
};

// A sample of silence with noise bursts (a sharp attack, then a 2 ms decay, like a click or
// a rim shot). Every burst uses the same noise, so bursts differ only in level and place.
cv::SampleData makeSample (double rate, int frames, const std::vector<Burst>& bursts, int channels = 1)
{
    cv::SampleData s;
    s.sampleRate = rate;
    s.length = frames;
    s.buffer.setSize (channels, frames);
    s.buffer.clear();

    juce::Random noise (1234);
    std::vector<float> shape (441);
    for (size_t i = 0; i < shape.size(); ++i)
        shape[i] = (noise.nextFloat() * 2.0f - 1.0f) * std::exp (-(float) i / 88.0f);

    for (const auto& b : bursts)
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < (int) shape.size() && b.at + i < frames; ++i)
                s.buffer.addSample (c, b.at + i, b.amplitude * shape[(size_t) i]);

    s.peak = s.buffer.getMagnitude (0, frames);
    return s;
}

// The index of the burst a hit belongs to, or -1 if it lies more than two envelope blocks
// away from every burst.
int burstOf (int32_t hit, const std::vector<Burst>& bursts)
{
    for (size_t i = 0; i < bursts.size(); ++i)
        if (std::abs (hit - bursts[i].at) <= 64)
            return (int) i;
    return -1;
}

TEST (AnalysisTempo, FoldsTheLengthIntoOneBarBetween80And160)
{
    struct Case
    {
        double seconds;
        double rate;
        double bpm;
    };
    const Case cases[] = {
        { 4.0, 44100.0, 120.0 },     // one bar at 60, doubled once
        { 3.871, 44100.0, 124.0 },   // a 124 BPM two-bar loop
        { 1.0, 44100.0, 120.0 },     // 240, halved once
        { 1.5, 44100.0, 80.0 },      // exactly 160 is halved too
        { 1.51, 44100.0, 158.94 },   // just under 160 stays
        { 2.0, 48000.0, 120.0 },
        { 2.5, 44100.0, 96.0 },
        { 300.0, 44100.0, 102.4 },   // doubled seven times
        { 0.005, 44100.0, 120.0 },   // too short to guess
        { 0.01, 44100.0, 120.0 },    // 10 ms is still too short
        { 0.011, 44100.0, 85.24 },   // 485 frames: 240 / 0.0109977 halved eight times
        { 4.0, 0.0, 120.0 },         // no rate
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.seconds);
        cv::SampleData s;
        s.sampleRate = c.rate;
        s.length = (int32_t) std::lround (c.seconds * (c.rate > 0.0 ? c.rate : 44100.0));
        s.bpm = 0.0;
        cv::analyse (s);
        EXPECT_NEAR (s.bpm, c.bpm, 0.01);
        EXPECT_GE (s.bpm, 80.0);
        EXPECT_LT (s.bpm, 160.0);
        EXPECT_DOUBLE_EQ (s.bpm, std::round (s.bpm * 100.0) / 100.0); // two decimals
        EXPECT_TRUE (s.hits.empty());
    }
}

TEST (AnalysisHits, TooShortOrSilentGivesNone)
{
    struct Case
    {
        const char* what;
        double rate;
        int frames;
        float amplitude;
    };
    const Case cases[] = {
        { "5 ms", 44100.0, 220, 1.0f },
        { "under 2048 frames", 44100.0, 2047, 1.0f },
        { "under three hops at 96 kHz", 96000.0, 2697, 1.0f },
        { "silent", 44100.0, 4 * 44100, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<Burst> bursts;
        for (int at = 0; at < c.frames; at += 300)
            bursts.push_back ({ at, c.amplitude });
        auto s = makeSample (c.rate, c.frames, bursts);
        s.hits = { 1, 2, 3 }; // stale hits are replaced
        cv::analyse (s);
        EXPECT_TRUE (s.hits.empty());
        EXPECT_GE (s.bpm, 80.0);
        EXPECT_LT (s.bpm, 160.0);
    }
}

// Fifteen bursts 11264 frames apart (a whole number of hops, so that every burst meets the
// analysis windows alike), each at its own level, the loudest at `scale`.
std::vector<Burst> burstGrid (float scale)
{
    const int order[] = { 7, 2, 12, 0, 9, 4, 14, 1, 11, 5, 8, 13, 3, 10, 6 };
    std::vector<Burst> bursts;
    for (int n = 0; n < 15; ++n)
        bursts.push_back ({ 100 + (n + 1) * 11264, scale * std::pow (0.8f, (float) order[n]) });
    return bursts;
}

TEST (AnalysisHits, FindsBurstsOnAGridStrongestFirst)
{
    const auto bursts = burstGrid (1.0f);

    for (const int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels);
        auto s = makeSample (44100.0, 16 * 11264 + 5000, bursts, channels);
        cv::analyse (s);

        ASSERT_EQ (s.hits.size(), bursts.size());
        float previous = 2.0f;
        std::vector<bool> found (bursts.size(), false);
        for (const auto hit : s.hits)
        {
            const int b = burstOf (hit, bursts);
            ASSERT_GE (b, 0) << "hit at " << hit;
            EXPECT_LE (hit, bursts[(size_t) b].at) << "a hit starts at the quiet block before the attack";
            EXPECT_FALSE (found[(size_t) b]);
            found[(size_t) b] = true;
            EXPECT_LT (bursts[(size_t) b].amplitude, previous) << "hits are ordered by strength";
            previous = bursts[(size_t) b].amplitude;
        }
    }
}

TEST (AnalysisHits, TheLevelDoesNotMatterDownToAMillionth)
{
    // Hits are found on the sample scaled to its peak, however quiet, as long as the peak is
    // at least 0.000001.
    struct Case { float scale; bool found; };
    for (const Case c : { Case { 4e-6f, true }, Case { 5e-7f, false } })
    {
        SCOPED_TRACE (c.scale);
        const auto bursts = burstGrid (c.scale);
        auto s = makeSample (44100.0, 16 * 11264 + 5000, bursts);
        ASSERT_EQ (s.peak >= 0.000001f, c.found);
        cv::analyse (s);
        if (! c.found)
        {
            EXPECT_TRUE (s.hits.empty());
            continue;
        }
        ASSERT_EQ (s.hits.size(), bursts.size());
        for (const auto hit : s.hits)
            EXPECT_GE (burstOf (hit, bursts), 0) << "hit at " << hit;
    }
}

TEST (AnalysisHits, KeepsOnlyTheStrongerOfTwoCloseOnsets)
{
    constexpr int a = 44100;
    constexpr int ms30 = 1323, ms37 = 1632, ms43 = 1896, ms50 = 2205;
    struct Case
    {
        const char* what;
        std::vector<Burst> bursts;
        std::vector<int> expected; // burst positions that become hits
    };
    const Case cases[] = {
        { "soft alone", { { a, 0.3f } }, { a } },
        { "soft, loud 30 ms later", { { a, 0.3f }, { a + ms30, 1.0f } }, { a + ms30 } },
        { "loud, soft 30 ms later", { { a, 1.0f }, { a + ms30, 0.3f } }, { a } },
        { "loud, soft 37 ms later", { { a, 1.0f }, { a + ms37, 0.3f } }, { a } },
        { "loud, soft 43 ms later", { { a, 1.0f }, { a + ms43, 0.3f } }, { a, a + ms43 } },
        { "loud, soft 50 ms later", { { a, 1.0f }, { a + ms50, 0.3f } }, { a, a + ms50 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto s = makeSample (44100.0, 2 * 44100, c.bursts);
        cv::analyse (s);
        ASSERT_EQ (s.hits.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NEAR (s.hits[i], c.expected[i], 64);
    }
}

TEST (AnalysisHits, NoneWithin20MsOfEitherEnd)
{
    // 20 ms is 882 frames; a hit starts at the quiet block before its burst.
    constexpr int frames = 2 * 44100;
    constexpr int middle = 44100;
    struct Case { int first, last; std::vector<int> expected; };
    const Case cases[] = {
        { 0, frames - 662, { middle } },
        { 441, frames - 662, { middle } },
        { 1000, frames - 662, { 1000, middle } },            // 22.7 ms in
        { 441, frames - 1100, { middle, frames - 1100 } },   // 24.9 ms before the end
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.first << ", " << c.last);
        auto s = makeSample (44100.0, frames, { { c.first, 1.0f }, { middle, 0.5f }, { c.last, 1.0f } });
        cv::analyse (s);
        auto hits = s.hits;
        std::sort (hits.begin(), hits.end());
        ASSERT_EQ (hits.size(), c.expected.size());
        for (size_t i = 0; i < hits.size(); ++i)
            EXPECT_NEAR (hits[i], c.expected[i], 64);
    }
}

TEST (AnalysisHits, DenseMaterialStopsAt255WellSpacedHits)
{
    // 600 bursts, 50 ms apart, at varied levels.
    juce::Random levels (99);
    std::vector<Burst> bursts;
    for (int at = 4410; at < 30 * 44100 - 4410; at += 2205)
        bursts.push_back ({ at, 0.3f + 0.7f * levels.nextFloat() });

    auto s = makeSample (44100.0, 30 * 44100, bursts);
    cv::analyse (s);
    ASSERT_EQ (s.hits.size(), 255u);
    auto sorted = s.hits;
    std::sort (sorted.begin(), sorted.end());
    for (size_t i = 1; i < sorted.size(); ++i)
        EXPECT_GE (sorted[i] - sorted[i - 1], 1764);
    for (const auto hit : s.hits)
        EXPECT_GE (burstOf (hit, bursts), 0) << "hit at " << hit;
}

// The loader thread and anything else may analyse at the same time, and the first analysis of
// the process sets up the shared transform: every thread must get what one thread alone gets.
TEST (AnalysisThreads, SeveralAtOnceGiveWhatOneGivesAlone)
{
    juce::Random levels (7);
    std::vector<Burst> bursts;
    for (int at = 4410; at < 8 * 44100 - 4410; at += 3000)
        bursts.push_back ({ at, 0.2f + 0.8f * levels.nextFloat() });
    const auto source = makeSample (44100.0, 8 * 44100, bursts, 2);

    constexpr int kThreads = 4;
    std::vector<cv::SampleData> samples ((size_t) kThreads, source);
    std::vector<std::thread> threads;
    for (auto& s : samples)
        threads.emplace_back ([&s] { cv::analyse (s); });
    for (auto& t : threads)
        t.join();

    auto alone = source;
    cv::analyse (alone);
    ASSERT_GT (alone.hits.size(), 40u);
    for (const auto& s : samples)
    {
        EXPECT_EQ (s.hits, alone.hits);
        EXPECT_EQ (s.attacks, alone.attacks);
    }
}

TEST (AnalysisLoop, ALoopIsOneWhoseHitsFallOnItsTempoGrid)
{
    // Two seconds at 44.1 kHz read as 120 BPM: a sixteenth is 5512.5 frames.
    constexpr int frames = 2 * 44100;
    constexpr double sixteenth = 5512.5;
    auto onSteps = [] (std::initializer_list<int> steps, double lateMs = 0.0)
    {
        std::vector<Burst> bursts;
        for (const int step : steps)
            bursts.push_back ({ (int) (step * sixteenth + lateMs * 44.1), step % 4 == 0 ? 1.0f : 0.5f });
        return bursts;
    };
    struct Case
    {
        const char* what;
        std::vector<Burst> bursts;
        bool loop;
    };
    const Case cases[] = {
        { "a beat on the eighths", onSteps ({ 2, 4, 6, 8, 10, 12, 14 }), true },
        { "a beat played 4 ms late", onSteps ({ 2, 4, 6, 8, 10, 12, 14 }, 4.0), true },
        { "a swung beat: off-beat sixteenths a third late, the strong hits on the grid",
          { { 4 * 5512, 1.0f }, { 8 * 5512, 1.0f }, { 12 * 5512, 1.0f }, { 2 * 5512, 0.9f }, { 6 * 5512, 0.9f },
            { 10 * 5512, 0.9f }, { 14 * 5512, 0.9f }, { 5 * 5512 + 1837, 0.3f }, { 13 * 5512 + 1837, 0.3f } },
          true },
        { "the same beat 25 ms late", onSteps ({ 2, 4, 6, 8, 10, 12, 14 }, 25.0), false },
        { "a phrase between the grid lines",
          { { 9000, 1.0f }, { 23000, 0.8f }, { 31000, 0.9f }, { 47000, 0.7f }, { 60000, 1.0f }, { 76500, 0.6f } },
          false },
        { "a one-shot: one strike", { { 3000, 1.0f } }, false },
        { "only three hits, on the grid", onSteps ({ 4, 8, 12 }), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto s = makeSample (44100.0, frames, c.bursts);
        cv::analyse (s);
        ASSERT_DOUBLE_EQ (s.bpm, 120.0);
        EXPECT_EQ (cv::playsAsLoop (s), c.loop);
    }
}

} // namespace
