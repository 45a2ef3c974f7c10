#include "FactoryHelpers.h"
#include "tools/TruePeak.h"

#include <CorvaneSamples.h>
#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

using cv::test::decodeEntry;
using cv::test::decodeFactory;

struct Expected
{
    const char* key;
    const char* displayName;
    const char* resource;
    const char* fileName;
    size_t bytes;
    int frames;
    double bpm;
    // How many of the strongest hits must sit on the sixteenth grid at 124 BPM: all of them
    // for the drum loops, the four off-beat notes of the bass line. The pad's slow swells and
    // the one-shot have no grid to keep to.
    int gridHits;
};

constexpr int kAll = 1000;

const Expected kExpected[] = {
    { "break", "BREAK 124", "break_wav", "break.wav", 682884, 170710, 124.0, kAll },
    { "pulse", "PULSE 124", "pulse_wav", "pulse.wav", 341464, 85355, 124.0, 4 },
    { "hats", "HATS 124", "hats_wav", "hats.wav", 341464, 85355, 124.0, kAll },
    { "stab", "DUB STAB C", "stab_wav", "stab.wav", 317564, 79380, 133.33, 0 },
    { "texture", "TEXTURE 124", "texture_wav", "texture.wav", 1365720, 341419, 124.0, 0 },
};

uint32_t le32 (const uint8_t* p)
{
    return (uint32_t) p[0] | (uint32_t) p[1] << 8 | (uint32_t) p[2] << 16 | (uint32_t) p[3] << 24;
}
uint16_t le16 (const uint8_t* p) { return (uint16_t) (p[0] | p[1] << 8); }

double toDb (double v) { return 20.0 * std::log10 (std::max (v, 1e-12)); }

// RMS level in dB of frames from .. from + length of both channels.
double levelDb (const cv::SampleData& s, int from, int length)
{
    double sum = 0.0;
    for (int c = 0; c < s.buffer.getNumChannels(); ++c)
        for (int i = from; i < from + length; ++i)
            sum += (double) s.buffer.getSample (c, i) * s.buffer.getSample (c, i);
    return 10.0 * std::log10 (std::max (sum / (length * s.buffer.getNumChannels()), 1e-24));
}

// Power per bin of the whole sample (both channels), in 8192-point Hann windows.
std::vector<double> powerSpectrum (const cv::SampleData& s)
{
    constexpr int kOrder = 13, kSize = 1 << kOrder;
    juce::dsp::FFT fft (kOrder);
    std::vector<float> work ((size_t) kSize * 2);
    std::vector<double> power ((size_t) kSize / 2 + 1, 0.0);
    for (int c = 0; c < s.buffer.getNumChannels(); ++c)
        for (int start = 0; start + kSize <= s.length; start += kSize / 2)
        {
            std::fill (work.begin(), work.end(), 0.0f);
            for (int i = 0; i < kSize; ++i)
                work[(size_t) i] = s.buffer.getSample (c, start + i)
                                   * (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / kSize));
            fft.performFrequencyOnlyForwardTransform (work.data(), true);
            for (size_t k = 0; k < power.size(); ++k)
                power[k] += (double) work[k] * work[k];
        }
    return power;
}

double binHz (size_t k, const cv::SampleData& s) { return k * s.sampleRate / 8192.0; }

TEST (FactorySamples, TableMatchesTheCompiledResourcesInMenuOrder)
{
    for (int i = 0; i < cv::kNumFactorySamples; ++i)
    {
        const auto& want = kExpected[i];
        const auto& entry = cv::kEntries[i];
        SCOPED_TRACE (want.key);
        EXPECT_STREQ (entry.key, want.key);
        EXPECT_STREQ (entry.displayName, want.displayName);
        EXPECT_EQ (entry.size, want.bytes);

        int size = -1;
        EXPECT_EQ (CorvaneSamples::getNamedResource (want.resource, size), entry.data);
        EXPECT_EQ ((size_t) size, want.bytes);
        EXPECT_STREQ (CorvaneSamples::getNamedResourceOriginalFilename (want.resource), want.fileName);
    }
}

TEST (FactorySamples, EveryFileHasTheCanonicalHeader)
{
    for (const auto& entry : cv::kEntries)
    {
        SCOPED_TRACE (entry.key);
        ASSERT_GE (entry.size, 44u);
        const auto* h = static_cast<const uint8_t*> (entry.data);
        EXPECT_EQ (std::memcmp (h, "RIFF", 4), 0);
        EXPECT_EQ (le32 (h + 4), entry.size - 8);
        EXPECT_EQ (std::memcmp (h + 8, "WAVEfmt ", 8), 0);
        EXPECT_EQ (le32 (h + 16), 16u);     // fmt chunk size
        EXPECT_EQ (le16 (h + 20), 1u);      // PCM
        EXPECT_EQ (le16 (h + 22), 2u);      // channels
        EXPECT_EQ (le32 (h + 24), 44100u);  // rate
        EXPECT_EQ (le32 (h + 28), 176400u); // bytes per second
        EXPECT_EQ (le16 (h + 32), 4u);      // block align
        EXPECT_EQ (le16 (h + 34), 16u);     // bits
        EXPECT_EQ (std::memcmp (h + 36, "data", 4), 0);
        EXPECT_EQ (le32 (h + 40), entry.size - 44); // the data runs to the end: no other chunk
    }
}

TEST (FactorySamples, LookupIsExactAndLeavesOutputsAloneOnAMiss)
{
    struct Case
    {
        const char* key;
        int entry; // -1: no match
    };
    const Case cases[] = {
        { "break", 0 }, { "pulse", 1 }, { "hats", 2 }, { "stab", 3 }, { "texture", 4 },
        { "Break", -1 }, { "", -1 }, { "STAB", -1 }, { "stab ", -1 }, { "stab.wav", -1 }, { "DUB STAB C", -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        const char marker = 0;
        const void* data = &marker;
        size_t size = 12345;
        juce::String name ("untouched");

        const bool found = cv::factorySample (c.key, data, size, name);
        ASSERT_EQ (found, c.entry >= 0);
        if (found)
        {
            EXPECT_EQ (data, cv::kEntries[c.entry].data);
            EXPECT_EQ (size, cv::kEntries[c.entry].size);
            EXPECT_EQ (name, cv::kEntries[c.entry].displayName);
        }
        else
        {
            EXPECT_EQ (data, &marker);
            EXPECT_EQ (size, 12345u);
            EXPECT_EQ (name, "untouched");
        }
    }
}

TEST (FactorySamples, GeneratedLookupRejectsUnknownNames)
{
    for (const char* name : { (const char*) nullptr, "", "break", "break.wav", "Break_wav", "stab_wa" })
    {
        SCOPED_TRACE (name == nullptr ? "null" : name);
        int size = 99;
        EXPECT_EQ (CorvaneSamples::getNamedResource (name, size), nullptr);
        EXPECT_EQ (size, 0);
    }
    EXPECT_EQ (CorvaneSamples::getNamedResourceOriginalFilename ("nope"), nullptr);
}

TEST (FactorySamples, DecodeToStereoLoopsWithTheirTempo)
{
    for (int i = 0; i < cv::kNumFactorySamples; ++i)
    {
        const auto& want = kExpected[i];
        SCOPED_TRACE (want.key);
        const auto sample = decodeEntry (cv::kEntries[i]);
        ASSERT_NE (sample, nullptr);
        EXPECT_EQ (sample->buffer.getNumChannels(), 2);
        EXPECT_EQ (sample->sampleRate, 44100.0);
        EXPECT_EQ (sample->length, want.frames);
        EXPECT_EQ (sample->name, want.displayName);
        EXPECT_NEAR (sample->bpm, want.bpm, 1e-9);
        EXPECT_NEAR (sample->peak, 0.5f, 0.02f); // normalised to about -6 dBFS
    }
}

TEST (FactorySamples, StrongestLoopHitsSitOnTheSixteenthGrid)
{
    // The drums breathe a little around the grid, but no hit strays more than 3 ms from it,
    // so slicing on the grid or at the hits cuts at the same places.
    const double sixteenth = 44100.0 * 60.0 / 124.0 / 4.0; // about 5335.08 frames
    const double tolerance = 0.003 * 44100.0;

    for (int i = 0; i < cv::kNumFactorySamples; ++i)
    {
        const auto& want = kExpected[i];
        if (want.gridHits == 0)
            continue;
        SCOPED_TRACE (want.key);
        const auto sample = decodeEntry (cv::kEntries[i]);
        ASSERT_NE (sample, nullptr);
        const size_t checked = want.gridHits == kAll ? sample->hits.size() : (size_t) want.gridHits;
        ASSERT_GE (sample->hits.size(), std::max<size_t> (checked, 4));

        for (size_t h = 0; h < checked; ++h) // strongest first
        {
            const int32_t hit = sample->hits[h];
            const double line = std::round (hit / sixteenth) * sixteenth;
            EXPECT_LE (std::abs (hit - line), tolerance) << "hit at frame " << hit;
        }
    }
}

TEST (FactorySamples, NothingOvershootsThePeakBetweenTheSamples)
{
    // Played through a converter, the curve between the samples stays under the -6 dBFS peak
    // as well (true peak, 4x oversampled), up to the 16-bit rounding of the file.
    const cv::truepeak::Interpolator interpolator;
    for (const auto& entry : cv::kEntries)
    {
        SCOPED_TRACE (entry.key);
        const auto sample = decodeEntry (entry);
        ASSERT_NE (sample, nullptr);
        for (int c = 0; c < sample->buffer.getNumChannels(); ++c)
            EXPECT_LE (interpolator.peak (sample->buffer.getReadPointer (c), sample->length), 0.5 * 1.001)
                << "channel " << c;
    }
}

TEST (FactorySamples, TheBreakHasGhostNotesAndAccents)
{
    // Each hit's loudest moment (the 30 ms from its onset): accents and ghost notes lie at
    // least 12 dB apart, where a break played at one loudness would not.
    const auto sample = decodeFactory ("break");
    ASSERT_NE (sample, nullptr);
    ASSERT_GE (sample->hits.size(), 20u);
    double loudest = 0.0, softest = 1.0;
    for (const auto hit : sample->hits)
    {
        float peak = 0.0f;
        for (int c = 0; c < 2; ++c)
            peak = std::max (peak, sample->buffer.getMagnitude (c, hit, std::min (1323, sample->length - hit)));
        loudest = std::max (loudest, (double) peak);
        softest = std::min (softest, (double) peak);
    }
    EXPECT_GE (toDb (loudest) - toDb (softest), 12.0);
}

TEST (FactorySamples, HatsRingWithMetalNotNoise)
{
    // Metal rings at its partials: between 3 and 14 kHz the strongest bins stand far above the
    // band's median, where white noise, however filtered, gives a spectrum within a few dB of it.
    const auto sample = decodeFactory ("hats");
    ASSERT_NE (sample, nullptr);
    const auto power = powerSpectrum (*sample);
    std::vector<double> band;
    for (size_t k = 0; k < power.size(); ++k)
        if (binHz (k, *sample) >= 3000.0 && binHz (k, *sample) <= 14000.0)
            band.push_back (power[k]);
    ASSERT_FALSE (band.empty());
    std::sort (band.begin(), band.end());
    const double median = band[band.size() / 2];
    const double top = band[band.size() - 1 - band.size() / 100]; // the strongest 1 %
    EXPECT_GE (10.0 * std::log10 (top / median), 20.0);
}

TEST (FactorySamples, TheStabIsDryAndSoundsThroughMostOfItsLength)
{
    const auto sample = decodeFactory ("stab");
    ASSERT_NE (sample, nullptr);
    const int grain = (int) (0.09 * 44100.0); // "Frozen Stabs" plays 90 ms grains
    const int length = sample->length;

    // Frozen at 12, 30 and 45 % of the length, its grains still find the chord near full level.
    const double strongest = levelDb (*sample, 0, grain);
    for (const double at : { 0.12, 0.3, 0.45 })
        EXPECT_GE (levelDb (*sample, (int) (at * length), grain), strongest - 12.0) << "at " << at;

    // It falls all the way (no echo comes back) and is still sounding at 80 % of its length.
    const int step = (int) (0.05 * 44100.0);
    double previous = levelDb (*sample, step, step);
    for (int from = 2 * step; from + step <= length; from += step)
    {
        const double level = levelDb (*sample, from, step);
        EXPECT_LE (level, previous + 0.5) << "rises again at " << from / 44100.0 << " s";
        previous = level;
    }
    EXPECT_GE (levelDb (*sample, (int) (0.8 * length), step), strongest - 30.0);
}

TEST (FactorySamples, TheTextureHasAirAndMovesSlowly)
{
    const auto sample = decodeFactory ("texture");
    ASSERT_NE (sample, nullptr);

    // At least 3 % of its energy above 2 kHz.
    const auto power = powerSpectrum (*sample);
    double air = 0.0, total = 0.0;
    for (size_t k = 1; k < power.size(); ++k)
    {
        total += power[k];
        air += binHz (k, *sample) > 2000.0 ? power[k] : 0.0;
    }
    EXPECT_GE (air / total, 0.03);

    // No pumping or sudden change: half-second windows differ by under 2 dB from their
    // neighbours (the beating of the detuned voices is allowed), while over the four bars the
    // level still moves.
    const int window = 22050;
    double previous = levelDb (*sample, 0, window), lowest = previous, highest = previous;
    for (int from = window; from + window <= sample->length; from += window)
    {
        const double level = levelDb (*sample, from, window);
        EXPECT_LT (std::abs (level - previous), 2.0) << "at " << from / 44100.0 << " s";
        lowest = std::min (lowest, level);
        highest = std::max (highest, level);
        previous = level;
    }
    EXPECT_GE (highest - lowest, 1.0);
}

} // namespace
