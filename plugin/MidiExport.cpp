#include "plugin/MidiExport.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace cv
{

namespace
{

constexpr int kMaxBars = 64;

// The tick at which a note plays sample `sample` when the file is read back through its
// tempo (whole microseconds a quarter note): the one whose time falls nearest the middle of
// that sample, so that rounding on the way back cannot move it.
double tickOf (juce::int64 sample, double secondsPerTick, double rate)
{
    return std::max (0.0, std::round (((double) sample + 0.5) / rate / secondsPerTick));
}

} // namespace

juce::MidiFile triggersToMidi (const std::vector<Trigger>& triggers, double bpm, double rate, uint32_t tracks)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote (kMidiTicksPerBeat);
    const int microsPerBeat = (int) std::lround (60.0e6 / bpm);
    const double secondsPerTick = microsPerBeat / 1.0e6 / kMidiTicksPerBeat;

    juce::MidiMessageSequence tempo;
    tempo.addEvent (juce::MidiMessage::tempoMetaEvent (microsPerBeat), 0.0);
    tempo.addEvent (juce::MidiMessage::timeSignatureMetaEvent (4, 4), 0.0);
    file.addTrack (tempo);

    for (int t = 0; t < kNumTracks; ++t)
    {
        if (((tracks >> t) & 1u) == 0)
            continue;
        juce::MidiMessageSequence notes;
        notes.addEvent (juce::MidiMessage::textMetaEvent (3, "T" + juce::String (t + 1)), 0.0);
        bool played = false;
        for (const auto& hit : triggers)
        {
            if (hit.track != t || ! hit.sequenced)
                continue;
            const double on = tickOf (hit.sample, secondsPerTick, rate);
            const double length = std::max (1.0, std::round (hit.beats * kMidiTicksPerBeat));
            const int note = std::clamp (kFirstSliceNote + hit.slice, 0, 127);
            const auto velocity = (juce::uint8) std::clamp (hit.velocity, 1, 127);
            // The note before ends where this one starts: its note off goes first.
            notes.addEvent (juce::MidiMessage::noteOn (t + 1, note, velocity), on);
            notes.addEvent (juce::MidiMessage::noteOff (t + 1, note), on + length);
            played = true;
        }
        if (! played)
            continue;
        notes.sort();
        notes.updateMatchedPairs();
        file.addTrack (notes);
    }
    return file;
}

bool writeMidiFile (const juce::MidiFile& file, const juce::File& target)
{
    const auto temp = target.getSiblingFile ("." + target.getFileName() + ".part");
    bool written = false;
    {
        juce::FileOutputStream out (temp);
        written = out.openedOk() && out.setPosition (0) && out.truncate().wasOk() && file.writeTo (out, 1);
        out.flush();
        written = written && ! out.getStatus().failed();
    }
    if (written && temp.moveFileTo (target))
        return true;
    temp.deleteFile();
    return false;
}

int barsForPatterns (const CorvaneProcessor& processor)
{
    // A track's pattern comes round after its length in steps, times the passes its steps'
    // conditions count (a 1:4 step plays every fourth pass). A step lasts 2 beats at 1/8X down
    // to 1/8 beat at 2X, and 1/3 or 1/6 beat at 3/4X and 3/2X: counted in 48ths of a beat,
    // every length is whole.
    static constexpr int k48thsPerStep[7] = { 96, 48, 24, 16, 12, 8, 6 }; // 1/8X .. 2X
    constexpr long long bar = 48 * 4;
    long long cycle = bar;
    for (int t = 0; t < kNumTracks; ++t)
    {
        const auto* params = processor.trackParams[t];
        const int length = std::clamp ((int) std::lround (params[tp::seqLen]->getValue() * 63.0f), 0, 63) + 1;
        const int speed = std::clamp ((int) std::lround (params[tp::seqSpeed]->getValue() * 6.0f), 0, 6);
        long long passes = 1;
        for (int s = 0; s < length; ++s)
        {
            const auto& step = processor.pattern.tracks[t].steps[s];
            if (step.on.load())
                passes = std::lcm (passes, (long long) kConditions[std::clamp (step.cond.load(), 0, kNumConditions - 1)].b);
        }
        cycle = std::min (std::lcm (cycle, (long long) length * k48thsPerStep[speed] * passes), bar * kMaxBars);
    }
    return (int) std::clamp<long long> (cycle / bar, 1, kMaxBars);
}

} // namespace cv
