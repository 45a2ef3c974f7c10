/*
 * Pins down how a sample is cut into slices: from a length, hit positions, a wanted count and a
 * mode, computeSlices() writes a rising list of boundaries that the tests compare with exact
 * numbers. The direct tests go through slice(), which also guards the end of the output, and put
 * hand-set boundaries into a cv::ManualSlices with setMarkers(). The last test reaches the same
 * rules through a processor, where count and mode come from the track's parameters and the sample
 * and markers from its slot.
 */
#include "plugin/PluginProcessor.h"
#include "samples/Slicing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace
{

constexpr int GRID = 0;
constexpr int HITS = 1;

// Plain, copyable form of a marker set, so that it can stand in a table of cases; the atomics in
// cv::ManualSlices can't be copied. A usable set has count + 1 bounds, as the two outer ends are
// included.
struct Markers
{
    int count; // 0: none
    int mode;
    std::vector<int32_t> bounds;
};

Markers marks (int count, int mode, std::vector<int32_t> bounds) { return { count, mode, std::move (bounds) }; }

// Its count of 0 makes the table test pass a null pointer in place of markers.
const Markers none = marks (0, -1, {});

// Stores the values first and raises the version last, so a thread that sees the new version also
// sees the bounds, mode and count that belong to it. Bounds past the end of m.bounds keep what
// they held.
void setMarkers (cv::ManualSlices& manual, const Markers& m)
{
    for (size_t i = 0; i < m.bounds.size(); ++i)
        manual.bounds[i].store (m.bounds[i]);
    manual.mode.store (m.mode);
    manual.count.store (m.count);
    manual.version.fetch_add (1);
}

// Leaves the audio buffer unfilled: the cut is worked out from the length and the hits alone.
cv::SampleData sampleOf (int32_t length, std::vector<int32_t> hits = {})
{
    cv::SampleData s;
    s.length = length;
    s.hits = std::move (hits);
    return s;
}

std::vector<int32_t> slice (const cv::SampleData& s, int wanted, int mode, const cv::ManualSlices* manual = nullptr)
{
    int32_t out[cv::kMaxSlices + 1];
    // -7 can't be a boundary, since these run upwards from 0, so an entry that still holds it was
    // not written.
    std::fill (std::begin (out), std::end (out), -7);
    const int count = cv::computeSlices (s, wanted, mode, manual, out);
    EXPECT_GE (count, 1);
    EXPECT_LE (count, cv::kMaxSlices);
    // With the full kMaxSlices the last boundary is also the last entry of the array, so there is
    // no entry after it to look at.
    if (count >= 1 && count < cv::kMaxSlices)
    {
        EXPECT_EQ (out[count + 1], -7) << "nothing is written past the last boundary";
    }
    return std::vector<int32_t> (out, out + count + 1);
}

TEST (Slicing, CutsAsTheCountModeHitsAndMarkersSay)
{
    const std::vector<int32_t> grid1000by3 { 0, 333, 667, 1000 };
    struct Case
    {
        const char* what;
        int32_t length;
        // In order of strength, strongest first, not of position: with 3 slices wanted, { 6000,
        // 2000, 4000, 7000 } gives the cuts 2000 and 6000.
        std::vector<int32_t> hits;
        int wanted;
        int mode;
        Markers markers;
        std::vector<int32_t> expected;
    };
    // A slice needs 64 frames on average, so 127 frames allow 127 / 64 = 1 slice and 1000 allow
    // 15. Splitting goes on until the count is met: hits 1000, 3000 and 5000 in 8000 frames leave
    // the widest gap at the end, cut at 6500; then 2000 and 4000 halve the two gaps of 2000, and
    // 5750 halves the earlier gap of 1500. With one hit at 500 in 1000 frames, halving ends at 8
    // gaps of 125, too narrow to split, so 15 slices come from the grid.
    const std::vector<Case> cases {
        { "100 frames make one slice", 100, {}, 16, GRID, none, { 0, 100 } },
        { "100 frames make one slice in HITS too", 100, { 50 }, 64, HITS, none, { 0, 100 } },
        { "127 frames make one slice", 127, {}, 16, GRID, none, { 0, 127 } },
        { "128 frames make two", 128, {}, 16, GRID, none, { 0, 64, 128 } },
        { "empty sample", 0, {}, 16, GRID, none, { 0, 1 } },
        { "1000 frames make at most 15", 1000, {}, 64, GRID, none,
          { 0, 67, 133, 200, 267, 333, 400, 467, 533, 600, 667, 733, 800, 867, 933, 1000 } },
        { "a count below 1 still gives one slice", 1000, {}, 0, GRID, none, { 0, 1000 } },
        { "grid rounds to the nearest frame", 1000, {}, 3, GRID, none, grid1000by3 },

        { "HITS without hits is the grid", 1000, {}, 3, HITS, none, grid1000by3 },
        { "HITS takes the strongest hits, sorted", 8000, { 6000, 2000, 4000, 7000 }, 3, HITS, none,
          { 0, 2000, 6000, 8000 } },
        { "HITS skips hits outside the sample", 8000, { 0, 8000, 3000 }, 2, HITS, none, { 0, 3000, 8000 } },
        { "HITS splits the widest gap, the earliest of equal ones first", 8000, { 5000, 1000, 3000 }, 8, HITS, none,
          { 0, 1000, 2000, 3000, 4000, 5000, 5750, 6500, 8000 } },
        { "HITS splits a gap of exactly 128", 320, { 128 }, 4, HITS, none, { 0, 64, 128, 224, 320 } },
        { "HITS falls back to the grid before cutting under 128 frames", 1000, { 500 }, 15, HITS, none,
          { 0, 67, 133, 200, 267, 333, 400, 467, 533, 600, 667, 733, 800, 867, 933, 1000 } },
        { "any non-zero mode is HITS", 1000, { 300 }, 4, 5, none, { 0, 300, 475, 650, 1000 } },

        { "markers in order", 1000, {}, 4, GRID, marks (4, GRID, { 0, 100, 200, 900, 1000 }), { 0, 100, 200, 900, 1000 } },
        { "markers out of order are sorted", 1000, {}, 4, GRID, marks (4, GRID, { 0, 700, 200, 500, 1000 }),
          { 0, 200, 500, 700, 1000 } },
        { "a marker beyond the end is pulled to len - 1", 1000, {}, 4, GRID, marks (4, GRID, { 0, 200, 500, 5000, 1000 }),
          { 0, 200, 500, 999, 1000 } },
        { "a marker before the start is pulled to 1", 1000, {}, 3, GRID, marks (3, GRID, { 0, -5, 500, 1000 }),
          { 0, 1, 500, 1000 } },
        { "the outer boundaries stay 0 and len", 1000, {}, 3, GRID, marks (3, GRID, { 40, 100, 200, 600 }),
          { 0, 100, 200, 1000 } },
        { "equal markers fall back to the grid", 1000, {}, 3, GRID, marks (3, GRID, { 0, 300, 300, 1000 }), grid1000by3 },
        { "a marker at 0 next to one at 1 falls back", 1000, {}, 3, GRID, marks (3, GRID, { 0, 0, 1, 1000 }), grid1000by3 },
        { "broken markers fall back to the HITS rule in HITS", 1000, { 300 }, 4, HITS,
          marks (4, HITS, { 0, 500, 500, 600, 1000 }), { 0, 300, 475, 650, 1000 } },
        { "markers for another mode are ignored", 1000, {}, 3, HITS, marks (3, GRID, { 0, 100, 200, 1000 }), grid1000by3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto s = sampleOf (c.length, c.hits);
        cv::ManualSlices manual;
        if (c.markers.count > 0)
            setMarkers (manual, c.markers);
        EXPECT_EQ (slice (s, c.wanted, c.mode, c.markers.count > 0 ? &manual : nullptr), c.expected);
    }
}

TEST (Slicing, MarkersApplyOnlyAtTheirCountAndAreKept)
{
    const auto s = sampleOf (16000);
    cv::ManualSlices manual;
    // Each inner marker lies 37 frames off the even grid of 1000, so a result shows at once which
    // of the two rules made it.
    Markers m { 16, GRID, { 0 } };
    for (int i = 1; i < 16; ++i)
        m.bounds.push_back (i * 1000 + 37);
    m.bounds.push_back (16000);
    setMarkers (manual, m);

    EXPECT_EQ (slice (s, 16, GRID, &manual), m.bounds);
    EXPECT_EQ (slice (s, 8, GRID, &manual), (std::vector<int32_t> { 0, 2000, 4000, 6000, 8000, 10000, 12000, 14000, 16000 }));
    EXPECT_EQ (slice (s, 16, HITS, &manual), slice (s, 16, GRID)) << "HITS without hits, markers ignored";
    EXPECT_EQ (slice (s, 16, GRID, &manual), m.bounds) << "back at 16 slices the markers apply again";
}

TEST (Slicing, BoundariesAlwaysRiseFromZeroToTheLength)
{
    // Whatever the hits, every result is a valid cut with one slice per 64 frames at most.
    juce::Random random (7);
    // The generators have fixed seeds, 7 and the round number, so a failing round fails again on
    // the next run.
    for (int round = 0; round < 200; ++round)
    {
        const int32_t length = 1 + random.nextInt (20000);
        std::vector<int32_t> hits;
        // Draws 0 to 39 hits at positions up to length + 9, so some rounds have no hits and some
        // have hits at or past the end.
        for (int h = random.nextInt (40); --h >= 0;)
            hits.push_back (random.nextInt (length + 10));
        // unique() drops only neighbouring duplicates, hence the sort before it; the shuffle then
        // gives back an order of strength that has nothing to do with position.
        std::sort (hits.begin(), hits.end());
        hits.erase (std::unique (hits.begin(), hits.end()), hits.end());
        std::shuffle (hits.begin(), hits.end(), std::mt19937 ((unsigned) round));
        const auto s = sampleOf (length, hits);

        const int wanted = 1 + random.nextInt (64);
        const auto out = slice (s, wanted, random.nextInt (2));
        SCOPED_TRACE (juce::String (length) + " frames, " + juce::String (wanted) + " wanted");
        const int count = (int) out.size() - 1;
        EXPECT_LE (count, wanted);
        EXPECT_LE (count, std::max (1, length / 64));
        EXPECT_EQ (out.front(), 0);
        EXPECT_EQ (out.back(), length);
        for (size_t i = 1; i < out.size(); ++i)
            EXPECT_LT (out[i - 1], out[i]);
    }
}

TEST (SlicingProcessor, SlicesForReadsTheTrackSampleAndParameters)
{
    CorvaneProcessor proc;
    // A new processor starts loading the Init kit's samples; this test wants empty tracks.
    for (int t = 0; t < cv::kNumTracks; ++t)
        proc.bank.clear (t);
    int32_t out[cv::kMaxSlices + 1] {};

    EXPECT_EQ (proc.slicesFor (0, out), 1);
    EXPECT_EQ (out[0], 0);
    EXPECT_EQ (out[1], 1);

    // Published the way the bank does it: the bank owns the sample, the slot points at it.
    const auto sample = std::make_shared<cv::SampleData> (sampleOf (1000, { 300 }));
    {
        // The lock covers the change of current, which keeps the sample alive while the slot holds
        // only a raw pointer to it.
        const juce::ScopedLock sl (proc.bank.lock);
        proc.bank.current[2] = sample;
    }
    proc.slots[2].sample.store (sample.get());
    // The host value is a fraction of the range: 3 of 63 steps above the lowest count of 1.
    proc.trackParams[2][cv::tp::slices]->setValueNotifyingHost (3.0f / 63.0f); // 4 slices
    proc.trackParams[2][cv::tp::sliceMode]->setValueNotifyingHost (0.0f);

    EXPECT_EQ (proc.slicesFor (2, out), 4);
    EXPECT_EQ (std::vector<int32_t> (out, out + 5), (std::vector<int32_t> { 0, 250, 500, 750, 1000 }));

    proc.trackParams[2][cv::tp::sliceMode]->setValueNotifyingHost (1.0f);
    EXPECT_EQ (proc.slicesFor (9, out), 4) << "tracks past the last are the last";
    EXPECT_EQ (std::vector<int32_t> (out, out + 5), (std::vector<int32_t> { 0, 300, 475, 650, 1000 }));

    // Count 4 and mode HITS match the parameters set above; otherwise the markers would be ignored
    // and the cuts at 300, 475 and 650 would stay.
    setMarkers (proc.slots[2].manual, { 4, HITS, { 0, 100, 200, 300, 1000 } });
    EXPECT_EQ (proc.slicesFor (2, out), 4);
    EXPECT_EQ (std::vector<int32_t> (out, out + 5), (std::vector<int32_t> { 0, 100, 200, 300, 1000 }));

    EXPECT_EQ (proc.slicesFor (1, out), 1);
}

} // namespace
