// The time-stretch as it sounds: each hit of a stretched loop plays once and on time, a held
// tone or chord keeps its level, a transposed tone keeps its pitch; and the stretch stays
// allocation-free.
#include "AllocationCounter.h"
#include "EngineFixture.h"
#include "FactoryHelpers.h"
#include "samples/Analysis.h"
#include "tools/Listening.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using cv::listening::levels;
using cv::listening::swing;
using cv::test::makeSample;
constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

struct WarpTest : cv::test::EngineFixture
{
    // Track 1 holds `sample` (analysed, its tempo adopted) as one slice with WARP on.
    void loadWarped (std::shared_ptr<cv::SampleData> sample, float semis = 0.0f)
    {
        cv::analyse (*sample);
        slots[0].tempo = sample->bpm;
        load (0, std::move (sample));
        params.track[0][cv::tp::slices] = 0.0f;
        params.track[0][cv::tp::warp] = 1.0f;
        params.track[0][cv::tp::pitch] = (semis + 24.0f) / 48.0f;
    }

    // Plays slice 1 at the host tempo `bpm` for `seconds`; the left channel.
    std::vector<float> play (double bpm, double seconds)
    {
        transport.bpm = bpm;
        std::vector<float> out;
        left.reserve (512);
        right.reserve (512);
        const std::vector<cv::Event> start { note (0, 36) }, none;
        for (int done = 0; done < (int) (seconds * kRate); done += 512)
        {
            {
                cv::test::AllocationScope scope;
                run (512, done == 0 ? start : none);
                EXPECT_EQ (scope.allocations(), 0);
            }
            out.insert (out.end(), left.begin(), left.end());
        }
        for (float x : out)
            EXPECT_TRUE (std::isfinite (x));
        return out;
    }
};

// Two seconds at 48 kHz (120 BPM by its length) of `wave` (time in seconds).
template <typename Wave>
std::shared_ptr<cv::SampleData> twoSeconds (Wave wave)
{
    return makeSample ((int) (2.0 * kRate), 1, kRate, [&] (int i, int) { return (float) wave (i / kRate); });
}

// The frequency of out[from, to) from its rising zero crossings, placed between samples.
double frequency (const std::vector<float>& out, int from, int to)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (int i = from + 1; i < to; ++i)
        if (out[(size_t) i - 1] < 0.0f && out[(size_t) i] >= 0.0f)
        {
            const double at = i - 1 + out[(size_t) i - 1] / (out[(size_t) i - 1] - out[(size_t) i]);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    return crossings > 1 ? (crossings - 1) * kRate / (last - first) : 0.0;
}

TEST_F (WarpTest, EachHitOfASlowedLoopPlaysOnceAndOnTime)
{
    // Eight short noise hits on the off-beat eighths of a bar at 120 BPM, over a soft hum.
    auto loop = twoSeconds ([] (double t)
    {
        const double sinceHit = std::fmod (t + 0.125, 0.25);
        const double hit = std::sin (t * 12345.678) * std::sin (t * 54321.0) * std::exp (-sinceHit / 0.012);
        return 0.1 * std::sin (2.0 * kPi * 110.0 * t) + 0.6 * hit;
    });
    loadWarped (loop);
    ASSERT_EQ (loop->attacks.size(), 8u);

    for (const double bpm : { 60.0, 80.0, 170.0 })
    {
        SCOPED_TRACE (bpm);
        const double stretch = 120.0 / bpm;
        const auto out = play (bpm, 2.0 * stretch);
        const auto times = cv::listening::onsets (out.data(), (int) out.size(), kRate);
        ASSERT_EQ (times.size(), 8u);
        for (size_t k = 0; k < times.size(); ++k)
            EXPECT_NEAR (times[k], (0.125 + 0.25 * (double) k) * stretch, 0.005) << "hit " << k;
    }
}

TEST_F (WarpTest, TheFactoryBreakAtHalfItsTempoPlaysEachHitOnceAndOnTime)
{
    // A real break, with its ghost notes, ringing hats and room: slowed from 124 to 60 BPM,
    // the listener hears the same hits as at its own tempo, each at its time scaled by 124/60.
    auto drums = cv::test::decodeFactory ("break");
    ASSERT_NE (drums, nullptr);
    const double seconds = drums->length / drums->sampleRate;
    loadWarped (drums);
    ASSERT_NEAR (drums->bpm, 124.0, 1e-9);
    const auto own = play (124.0, seconds);
    const auto ownTimes = cv::listening::onsets (own.data(), (int) own.size(), kRate);

    renew();
    loadWarped (drums);
    const double stretch = 124.0 / 60.0;
    const auto slowed = play (60.0, seconds * stretch);
    const auto times = cv::listening::onsets (slowed.data(), (int) slowed.size(), kRate);
    ASSERT_GE (ownTimes.size(), 16u);
    ASSERT_EQ (times.size(), ownTimes.size());
    for (size_t k = 0; k < times.size(); ++k)
        EXPECT_NEAR (times[k], ownTimes[k] * stretch, 0.005) << "hit " << k;
}

TEST_F (WarpTest, AHeldToneKeepsItsLevelWhenStretched)
{
    loadWarped (twoSeconds ([] (double t) { return 0.4 * std::sin (2.0 * kPi * 220.0 * t); }));
    const auto out = play (120.0 / 1.55, 2.0 * 1.55);
    const int twoPeriods = (int) std::lround (2.0 * kRate / 220.0);
    EXPECT_LT (swing (levels (out.data(), (int) (0.1 * kRate), (int) ((2.0 * 1.55 - 0.1) * kRate), twoPeriods)), 1.0);
    EXPECT_NEAR (frequency (out, (int) (0.1 * kRate), (int) (3.0 * kRate)), 220.0, 220.0 * (std::exp2 (5.0 / 1200.0) - 1.0));
}

TEST_F (WarpTest, AHeldChordGainsNoTremoloWhenStretched)
{
    // Tones without a common period: the heads can line up only approximately. The stretched
    // chord's level may swing at most 1 dB more than it does unstretched.
    const auto swingOver = [] (const std::vector<float>& out, double seconds)
    {
        const int window = (int) (cv::listening::kChordWindowSeconds * kRate);
        return swing (levels (out.data(), (int) (0.1 * kRate), (int) ((seconds - 0.1) * kRate), window));
    };
    loadWarped (twoSeconds (cv::listening::heldChord));
    const double own = swingOver (play (120.0, 2.0), 2.0);
    for (const double stretch : { 1.55, 2.0, 0.7 })
    {
        SCOPED_TRACE (stretch);
        renew();
        loadWarped (twoSeconds (cv::listening::heldChord));
        EXPECT_LT (swingOver (play (120.0 / stretch, 2.0 * stretch), 2.0 * stretch), own + 1.0);
    }
}

TEST_F (WarpTest, ATransposedToneKeepsItsPitchAndLevel)
{
    for (const float semis : { 12.0f, -12.0f, 7.0f })
    {
        SCOPED_TRACE (semis);
        renew();
        loadWarped (twoSeconds ([] (double t) { return 0.4 * std::sin (2.0 * kPi * 440.0 * t); }), semis);
        const auto out = play (120.0, 1.9);
        const double expected = 440.0 * std::exp2 (semis / 12.0);
        const double cents = 1200.0 * std::log2 (frequency (out, (int) (0.1 * kRate), (int) (1.8 * kRate)) / expected);
        EXPECT_LT (std::abs (cents), 5.0);
        const int twoPeriods = (int) std::lround (2.0 * kRate / expected);
        EXPECT_LT (swing (levels (out.data(), (int) (0.1 * kRate), (int) (1.8 * kRate), twoPeriods)), 1.0);
    }
}

TEST_F (WarpTest, HeadsStayBetweenTheAttacksAroundTheAnchor)
{
    // Attacks within 10 ms of the window's edges are the edges themselves.
    auto sample = makeSample (48000, 1, kRate, [] (int, int) { return 0.1f; });
    sample->attacks = { 300, 12000, 30000, 47800 };
    load (0, sample);

    struct Case
    {
        double start, end, at, segStart, segEnd;
    };
    const Case cases[] = {
        { 0, 48000, 500, 0, 12000 },          { 0, 48000, 12000, 12000, 30000 },
        { 0, 48000, 29999.5, 12000, 30000 },  { 0, 48000, 40000, 30000, 48000 },
        { 12000, 30000, 12000, 12000, 30000 }, { 12000, 40000, 35000, 30000, 40000 },
        { 20000, 29800, 25000, 20000, 29800 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.at);
        cv::Engine::Voice v;
        v.sample = sample.get();
        v.start = c.start;
        v.end = c.end;
        engine->alignWarpHeads (v, c.at);
        EXPECT_EQ (v.segStart, c.segStart);
        EXPECT_EQ (v.segEnd, c.segEnd);
        EXPECT_EQ (v.headPos[0], c.at);
        EXPECT_EQ (v.headPos[1], c.at);
    }
}

} // namespace
