#include "samples/Decode.h"
#include "samples/FactorySamples.h"

#include <CorvaneSamples.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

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

std::shared_ptr<cv::SampleData> decodeEntry (const cv::FactoryEntry& entry)
{
    juce::AudioFormatManager formats;
    cv::registerFormats (formats);
    return cv::decodeMemory (formats, entry.data, entry.size, entry.displayName);
}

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
    const double sixteenth = 44100.0 * 60.0 / 124.0 / 4.0; // about 5335.08 frames
    const double tolerance = 0.010 * 44100.0;              // 10 ms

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

} // namespace
