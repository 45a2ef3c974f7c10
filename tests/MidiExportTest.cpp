// What the sequencer plays, taken out as a MIDI file and played back in through the keys.
#include "BankHelpers.h"
#include "plugin/FactoryKits.h"
#include "plugin/MidiExport.h"
#include "plugin/OfflineRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{

constexpr double kRate = 48000.0;

// Keeps what a render writes, in memory, as floats.
struct Capture : juce::AudioFormatWriter
{
    std::vector<float> channels[2];

    Capture() : juce::AudioFormatWriter (nullptr, "Capture", kRate, 2, 32) { usesFloatingPointData = true; }

    bool write (const int** samples, int n) override
    {
        for (int c = 0; c < 2; ++c)
        {
            const auto* in = reinterpret_cast<const float*> (samples[c]);
            channels[c].insert (channels[c].end(), in, in + n);
        }
        return true;
    }
};

struct Rendered
{
    std::vector<cv::Trigger> triggers;
    std::vector<float> audio[2];
};

Rendered renderOffline (CorvaneProcessor& proc, double bpm, int bars, const juce::MidiMessageSequence& midi = {})
{
    cv::OfflineRender job;
    job.bpm = bpm;
    job.rate = kRate;
    job.bars = bars;
    job.tail = 0.5;
    job.bits = 32;
    job.midi = midi;
    job.collectTriggers = true;
    Capture capture;
    auto result = cv::render (proc, job, { &capture });
    EXPECT_TRUE (result.error.isEmpty()) << result.error;
    return { std::move (result.triggers), { std::move (capture.channels[0]), std::move (capture.channels[1]) } };
}

// The file's notes as the renderer reads a MIDI file: through its bytes, timed in seconds.
juce::MidiMessageSequence playable (const juce::MidiFile& file)
{
    juce::MemoryOutputStream out;
    file.writeTo (out, 1);
    juce::MemoryInputStream in (out.getData(), out.getDataSize(), false);
    juce::MidiFile read;
    EXPECT_TRUE (read.readFrom (in));
    read.convertTimestampTicksToSeconds();
    juce::MidiMessageSequence events;
    for (int t = 0; t < read.getNumTracks(); ++t)
        events.addSequence (*read.getTrack (t), 0.0);
    events.sort();
    return events;
}

bool loadKit (CorvaneProcessor& proc, int kit)
{
    proc.applyPreset (kit);
    return cv::test::pumpUntil ([&proc] { return proc.bank.idle(); });
}

// Swing, ratchets, chance and pass conditions on every track's first steps that play.
void roughen (CorvaneProcessor& proc)
{
    proc.globalParams[cv::gp::swing]->setValueNotifyingHost (0.6f);
    for (int t = 0; t < cv::kNumTracks; ++t)
    {
        int n = 0;
        for (auto& step : proc.pattern.tracks[t].steps)
        {
            if (! step.on.load())
                continue;
            if (n == 1)
                step.retrig = 3;
            else if (n == 2)
                step.chance = 50;
            else if (n == 3)
                step.cond = 2; // 2:2, every second pass
            else if (n == 4)
                step.retrig = 7;
            ++n;
        }
    }
}

// A track plays the same from a MIDI note as from its step when nothing but the step differs:
// no locks on its steps, no LFO moving it, and no loop or grain (a key held by a note gates
// those, a step does not).
bool playsAlikeFromKeys (const CorvaneProcessor& proc)
{
    for (int t = 0; t < cv::kNumTracks; ++t)
    {
        const auto* params = proc.trackParams[t];
        if (std::abs (params[cv::tp::lfoDepth]->getValue() - 0.5f) > 1.0e-6f || params[cv::tp::loop]->getValue() > 0.0f
            || params[cv::tp::grain]->getValue() > 0.5f)
            return false;
        for (const auto& step : proc.pattern.tracks[t].steps)
            if (step.lockMask.load() != 0)
                return false;
    }
    return true;
}

TEST (MidiExport, APatternPlayedBackFromItsMidiFilePlaysTheSameTriggers)
{
    // Each kit with a pattern: its hits as a MIDI file, then the same kit with no pattern and
    // every track's keys on SLICES playing that file. Same triggers, sample for sample; the
    // same sound where a key plays exactly what a step plays.
    constexpr double bpm = 124.0;
    int compared = 0;
    for (const int kit : { 2, 3, 4, 6, 7 })
    {
        SCOPED_TRACE (cv::kPresets[kit].name);
        CorvaneProcessor stepped, keyed;
        ASSERT_TRUE (loadKit (stepped, kit) && loadKit (keyed, kit));
        roughen (stepped);
        const auto bars = cv::barsForPatterns (stepped);
        const auto fromSteps = renderOffline (stepped, bpm, bars);

        std::vector<cv::Trigger> hits;
        for (const auto& h : fromSteps.triggers)
            if (h.sequenced)
                hits.push_back (h);
        ASSERT_GT (hits.size(), 8u);

        for (auto& track : keyed.pattern.tracks)
            track.clear();
        for (int t = 0; t < cv::kNumTracks; ++t)
            keyed.trackParams[t][cv::tp::keys]->setValueNotifyingHost (0.0f);
        const auto fromKeys = renderOffline (keyed, bpm, bars, playable (cv::triggersToMidi (hits, bpm, kRate)));

        ASSERT_EQ (fromKeys.triggers.size(), hits.size());
        for (size_t i = 0; i < hits.size(); ++i)
        {
            const auto& a = hits[i];
            const auto& b = fromKeys.triggers[i];
            ASSERT_TRUE (a == b) << "hit " << i << ": sample " << a.sample << " track " << a.track << " slice " << a.slice
                                 << " velocity " << a.velocity << ", played back at " << b.sample << " track " << b.track
                                 << " slice " << b.slice << " velocity " << b.velocity;
        }

        if (playsAlikeFromKeys (stepped))
        {
            ++compared;
            // A note's end splits the block where no step does, and a channel lets its filter
            // rest (states below 1e-20 set to 0) where a piece of a block starts: what rings on
            // below 1e-30 may end a few samples apart. Nothing else may differ.
            int differences = 0, first = -1;
            for (int c = 0; c < 2; ++c)
            {
                ASSERT_EQ (fromSteps.audio[c].size(), fromKeys.audio[c].size());
                for (size_t i = 0; i < fromSteps.audio[c].size(); ++i)
                    if (std::abs (fromSteps.audio[c][i] - fromKeys.audio[c][i]) > 1.0e-30f)
                    {
                        first = first < 0 ? (int) i : std::min (first, (int) i);
                        ++differences;
                    }
            }
            EXPECT_EQ (differences, 0) << "from sample " << first;
        }
    }
    EXPECT_GE (compared, 2) << "too few kits to compare the sound of";
}

TEST (MidiExport, TheFileReadsBackWithItsTracksChannelsNotesAndTiming)
{
    // Hits made up at three tempos: the file holds a tempo track, then one track per
    // instrument track on its own channel, each hit note 36 + slice, at its beat and as long
    // as its spacing, to within a tick.
    for (const double bpm : { 90.0, 124.0, 171.5 })
    {
        SCOPED_TRACE (bpm);
        const double samplesPerBeat = kRate * 60.0 / bpm;
        std::vector<cv::Trigger> hits;
        for (int i = 0; i < 24; ++i)
            hits.push_back ({ (juce::int64) std::llround (i * 0.37 * samplesPerBeat) + 3 * i, i % 3 == 1 ? 2 : 0, i % 7,
                              20 + 4 * i, true, i % 2 == 0 ? 0.25 : 0.25 / 3.0 });
        hits.push_back ({ 1000, 1, 5, 99, false, 0.0 }); // a MIDI note that played: not the sequencer's

        const auto file = cv::triggersToMidi (hits, bpm, kRate);
        juce::MemoryOutputStream out;
        ASSERT_TRUE (file.writeTo (out, 1));
        juce::MemoryInputStream in (out.getData(), out.getDataSize(), false);
        juce::MidiFile read;
        ASSERT_TRUE (read.readFrom (in));
        EXPECT_EQ (read.getTimeFormat(), cv::kMidiTicksPerBeat);
        ASSERT_EQ (read.getNumTracks(), 3); // tempo, track 1, track 3

        juce::MidiMessageSequence tempos;
        read.findAllTempoEvents (tempos);
        ASSERT_EQ (tempos.getNumEvents(), 1);
        EXPECT_NEAR (60.0 / tempos.getEventPointer (0)->message.getTempoSecondsPerQuarterNote(), bpm, 1.0e-3);

        for (const int t : { 0, 2 })
        {
            const auto& track = *read.getTrack (t == 0 ? 1 : 2);
            std::vector<const cv::Trigger*> expected;
            for (const auto& h : hits)
                if (h.track == t && h.sequenced)
                    expected.push_back (&h);
            size_t k = 0;
            for (int e = 0; e < track.getNumEvents(); ++e)
            {
                const auto& m = track.getEventPointer (e)->message;
                if (! m.isNoteOn())
                    continue;
                ASSERT_LT (k, expected.size());
                const auto& h = *expected[k++];
                EXPECT_EQ (m.getChannel(), t + 1);
                EXPECT_EQ (m.getNoteNumber(), 36 + h.slice);
                EXPECT_EQ (m.getVelocity(), h.velocity);
                // At the middle of its sample, to within a tick and the tempo's rounding to whole
                // microseconds a beat.
                EXPECT_NEAR (m.getTimeStamp() / cv::kMidiTicksPerBeat, ((double) h.sample + 0.5) / samplesPerBeat,
                             1.5 / cv::kMidiTicksPerBeat);
                const auto* off = track.getEventPointer (e)->noteOffObject;
                ASSERT_NE (off, nullptr);
                EXPECT_NEAR ((off->message.getTimeStamp() - m.getTimeStamp()) / cv::kMidiTicksPerBeat, h.beats,
                             1.0 / cv::kMidiTicksPerBeat);
            }
            EXPECT_EQ (k, expected.size());
        }
    }
}

TEST (MidiExport, AnExportCoversEveryPatternComingRound)
{
    // In bars of four beats: a step is a sixteenth at 1X, a third of a beat at 3/4X, two beats
    // at 1/8X; a step with pass condition A:B needs B passes of its pattern.
    struct Case
    {
        const char* what;
        int lengths[3];
        int speeds[3];  // seqSpeed items: 0 1/8X .. 4 1X .. 6 2X
        int cond;       // on the first step of track 1, which is on: 3 is 1:3, 6 is 1:4
        int bars;
    };
    const Case cases[] = {
        { "16 sixteenths", { 16, 16, 16 }, { 4, 4, 4 }, 0, 1 },
        { "16 and 12 sixteenths", { 16, 12, 16 }, { 4, 4, 4 }, 0, 3 },
        { "16 thirds of a beat", { 16, 16, 16 }, { 3, 4, 4 }, 0, 4 },
        { "a 1:4 step", { 16, 16, 16 }, { 4, 4, 4 }, 6, 4 },
        { "5 steps at 2X", { 16, 5, 16 }, { 4, 6, 4 }, 0, 5 },
        { "64 steps at 1/8X and a 1:3 step, at most 64 bars", { 64, 16, 16 }, { 0, 4, 4 }, 3, 64 },
    };
    CorvaneProcessor proc;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        proc.pattern.clear();
        for (int t = 0; t < cv::kNumTracks; ++t)
        {
            proc.trackParams[t][cv::tp::seqLen]->setValueNotifyingHost ((float) (c.lengths[t] - 1) / 63.0f);
            proc.trackParams[t][cv::tp::seqSpeed]->setValueNotifyingHost ((float) c.speeds[t] / 6.0f);
        }
        proc.pattern.tracks[0].steps[0].on = true;
        proc.pattern.tracks[0].steps[0].cond = c.cond;
        EXPECT_EQ (cv::barsForPatterns (proc), c.bars);
    }
}

} // namespace
