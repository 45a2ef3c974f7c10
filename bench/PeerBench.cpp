// fluidsynth, a sampler people already use, measured on the same terms as the engine
// benchmarks: in-process through libfluidsynth, 512-sample blocks at 48 kHz on the benchmark's
// thread, real-time factor = audio seconds rendered per CPU second. Reverb and chorus are off;
// the General MIDI sound font is Debian's TimGM6mb. Built only when libfluidsynth is found
// (scripts/install-deps bench); the summary then shows the engine's figures as ratios of these.
#include "BenchHelpers.h"

#include <benchmark/benchmark.h>
#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

using cv::bench::kBlock;
using cv::bench::kRate;
using cv::bench::renderBlocks;

constexpr int kDrums = 9; // General MIDI's percussion channel
constexpr int kBass = 0, kStab = 1, kHeld = 2;
constexpr int kSynthBass1 = 38, kSynthBrass1 = 62, kDrawbarOrgan = 16; // program numbers, from 0

// One note of a pattern, in sixteenth notes from the start of the bar.
struct Note
{
    double step;
    int channel, key, velocity;
    double length;
};

// One bar of drums, bass and chord stabs. Kick, snare and bass sound one voice a note; the
// sound font's hats and synth brass two. With their release tails this keeps about six voices
// sounding on average and twelve at most (counted before the timed run).
const std::vector<Note> kPattern = {
    { 0, kDrums, 36, 110, 1 }, { 4, kDrums, 36, 110, 1 }, { 8, kDrums, 36, 110, 1 }, { 10, kDrums, 36, 90, 1 },
    { 12, kDrums, 36, 110, 1 }, { 4, kDrums, 38, 105, 1 }, { 12, kDrums, 38, 105, 1 },
    { 0, kDrums, 42, 60, 1 }, { 2, kDrums, 42, 80, 1 }, { 6, kDrums, 42, 80, 1 }, { 10, kDrums, 42, 80, 1 },
    { 14, kDrums, 46, 80, 2 },
    { 0, kBass, 40, 100, 1.5 }, { 3, kBass, 40, 90, 1 }, { 6, kBass, 43, 100, 1.5 }, { 8, kBass, 40, 100, 1.5 },
    { 10, kBass, 47, 90, 1 }, { 14, kBass, 45, 100, 1.5 },
    { 3, kStab, 64, 95, 0.5 }, { 3, kStab, 67, 95, 0.5 }, { 3, kStab, 71, 95, 0.5 },
    { 10, kStab, 62, 95, 0.75 }, { 10, kStab, 66, 95, 0.75 }, { 10, kStab, 69, 95, 0.75 }, { 10, kStab, 73, 95, 0.75 },
};
constexpr double kPatternBpm = 124.0;
constexpr int kStepsPerBar = 16;

// Eighteen keys of a drawbar organ, one voice each, held for good.
constexpr int kHeldVoices = 18;
constexpr int kHeldLowestKey = 43;
constexpr int kHeldKeySpacing = 2;

constexpr int kWarmUpBlocks = 100; // as the engine benchmarks
constexpr int kCountEvery = 64;    // samples between two counts of the sounding voices

// A note on or off at a sample of the loop.
struct Event
{
    long at;
    bool on;
    int channel, key, velocity;
};

std::vector<Event> eventsOf (const std::vector<Note>& notes, long loopLength, double samplesPerStep)
{
    std::vector<Event> events;
    for (const auto& n : notes)
    {
        events.push_back ({ std::lround (n.step * samplesPerStep), true, n.channel, n.key, n.velocity });
        events.push_back ({ std::lround ((n.step + n.length) * samplesPerStep) % loopLength, false, n.channel, n.key, 0 });
    }
    // At one sample, a note ends before the next one starts.
    std::stable_sort (events.begin(), events.end(), [] (const Event& a, const Event& b)
                      { return a.at != b.at ? a.at < b.at : (! a.on && b.on); });
    return events;
}

// A synth with the sound font loaded, rendering at 48 kHz with reverb and chorus off, and the
// loop of events it plays, each at its own sample.
class Peer
{
public:
    Peer()
    {
        settings = new_fluid_settings();
        fluid_settings_setnum (settings, "synth.sample-rate", kRate);
        fluid_settings_setint (settings, "synth.reverb.active", 0);
        fluid_settings_setint (settings, "synth.chorus.active", 0);
        fluid_settings_setint (settings, "synth.cpu-cores", 1);
        synth = new_fluid_synth (settings);
        if (synth != nullptr)
            font = fluid_synth_sfload (synth, CORVANE_PEER_SOUNDFONT, 1);
    }

    ~Peer()
    {
        if (synth != nullptr)
            delete_fluid_synth (synth);
        delete_fluid_settings (settings);
    }

    Peer (const Peer&) = delete;
    Peer& operator= (const Peer&) = delete;

    bool ready() const { return synth != nullptr && font != FLUID_FAILED; }

    void program (int channel, int number) { fluid_synth_program_change (synth, channel, number); }

    void loop (std::vector<Event> loopEvents, long length)
    {
        events = std::move (loopEvents);
        loopLength = length;
    }

    void noteOn (int channel, int key, int velocity) { fluid_synth_noteon (synth, channel, key, velocity); }

    void block() { render (kBlock); }

    void warmUp()
    {
        for (int i = 0; i < kWarmUpBlocks; ++i)
            block();
    }

    // Renders `samples` (at most a block), split at the loop's events.
    void render (int samples)
    {
        int done = 0;
        while (done < samples)
        {
            int length = samples - done;
            if (! events.empty())
            {
                const long until = (next < events.size() ? events[next].at : loopLength) - position;
                length = (int) std::min<long> (length, until);
            }
            if (length > 0)
            {
                fluid_synth_write_float (synth, length, left + done, 0, 1, right + done, 0, 1);
                done += length;
                position += length;
            }
            playDue();
        }
    }

    int voices() const { return fluid_synth_get_active_voice_count (synth); }

    const float* output() const { return left; }

private:
    void playDue()
    {
        if (events.empty())
            return;
        if (position >= loopLength)
        {
            position = 0;
            next = 0;
        }
        for (; next < events.size() && events[next].at == position; ++next)
        {
            const auto& e = events[next];
            if (e.on)
                fluid_synth_noteon (synth, e.channel, e.key, e.velocity);
            else
                fluid_synth_noteoff (synth, e.channel, e.key);
        }
    }

    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    int font = FLUID_FAILED;
    std::vector<Event> events;
    size_t next = 0;
    long position = 0, loopLength = 0;
    float left[kBlock] {}, right[kBlock] {};
};

// Sounding voices over `samples`, counted every 64 samples: the mean and the most.
void countVoices (benchmark::State& state, Peer& peer, long samples)
{
    double sum = 0.0;
    int most = 0;
    const long counts = samples / kCountEvery;
    for (long c = 0; c < counts; ++c)
    {
        peer.render (kCountEvery);
        const int n = peer.voices();
        sum += n;
        most = std::max (most, n);
    }
    state.counters["voices_mean"] = sum / (double) std::max (counts, 1L);
    state.counters["voices_most"] = most;
}

bool loaded (benchmark::State& state, const Peer& peer)
{
    if (! peer.ready())
        state.SkipWithError ("fluidsynth or its sound font did not load");
    return peer.ready();
}

// The drum, bass and stab pattern at 124 BPM, looped.
void fluidsynthPattern (benchmark::State& state)
{
    Peer peer;
    if (! loaded (state, peer))
        return;
    peer.program (kBass, kSynthBass1);
    peer.program (kStab, kSynthBrass1);
    const double samplesPerStep = kRate * 60.0 / kPatternBpm / 4.0;
    const long bar = std::lround (kStepsPerBar * samplesPerStep);
    peer.loop (eventsOf (kPattern, bar, samplesPerStep), bar);
    peer.warmUp();
    countVoices (state, peer, 4 * bar);
    renderBlocks (state, peer);
}
BENCHMARK (fluidsynthPattern)->MinTime (1.0)->Repetitions (3);

// Eighteen organ voices held, one a key.
void fluidsynthHeldVoices (benchmark::State& state)
{
    Peer peer;
    if (! loaded (state, peer))
        return;
    peer.program (kHeld, kDrawbarOrgan);
    for (int i = 0; i < kHeldVoices; ++i)
        peer.noteOn (kHeld, kHeldLowestKey + kHeldKeySpacing * i, 100);
    peer.warmUp();
    state.counters["voices"] = peer.voices();
    renderBlocks (state, peer);
}
BENCHMARK (fluidsynthHeldVoices)->MinTime (1.0)->Repetitions (3);

} // namespace
