#pragma once

#include "engine/Effects.h"
#include "engine/Memo.h"
#include "engine/Pattern.h"
#include "engine/ParamTable.h"
#include "samples/SampleData.h"

#include <atomic>
#include <cstdint>

namespace cv
{

// The per-block snapshot of every parameter, normalised 0..1, in table order.
struct EngineParams
{
    float track[kNumTracks][kNumTrackParams] {};
    float global[kNumGlobalParams] {};
};

// The host's tempo and position at the first sample of a block.
struct Transport
{
    double bpm = 120.0;
    double ppq = 0.0;
    bool playing = false;
};

// One timed event of a block.
struct Event
{
    enum Type : uint8_t
    {
        NoteOn = 0,
        NoteOff = 1,
        Audition = 2,
        AllNotesOff = 3,
        Step = 4
    };

    int32_t offset = 0;
    uint8_t type = NoteOn;
    uint8_t track = 0;
    uint8_t note = 60;
    int8_t slice = -1;
    int8_t step = -1;
    uint8_t velocity = 100;
};

constexpr int kReportGrains = 24;

// One trigger of a block: where in the block, on which track, the slice it played and its
// velocity; for a hit of the sequencer (`sequenced`), the spacing of its step's hits in beats
// (the step's length, or its ratchet's), for a MIDI note 0.
struct TriggerRecord
{
    int32_t offset = 0;
    uint8_t track = 0;
    uint8_t slice = 0;
    uint8_t velocity = 100;
    bool sequenced = true;
    float beats = 0.0f;
};

// Where a block's sound goes. `left` and `right` are the main output (the mono sum into `left`
// when `right` is null). A track whose `trackLeft` is set plays there instead of into the main
// mix (the mono sum when its `trackRight` is null), after its channel, level, pan and mute;
// its sends still feed the delay and the reverb, whose returns stay on the main output.
struct Outputs
{
    float* left = nullptr;
    float* right = nullptr;
    float* trackLeft[kNumTracks] {};
    float* trackRight[kNumTracks] {};
};

// What the engine leaves for the editor after each block, per track. The scalars are atomics;
// the grain arrays are plain floats whose occasional stale values only affect drawing.
// A track's filter states below this (-400 dB) count as settled. With silence in, the states
// decay toward zero, but under flush-to-zero they can stop just short of it: a product too small
// to represent leaves a state where it is (a low-pass state stuck near 1e-38).
constexpr float kFilterRestFloor = 1.0e-20f;

struct TrackReport
{
    float grainPos[kReportGrains] {};
    float grainAmp[kReportGrains] {};
    std::atomic<int32_t> currentStep { -1 };
    std::atomic<float> playhead { -1.0f };
    std::atomic<int32_t> lastSlice { -1 };
    std::atomic<float> meter { 0.0f };
};

// The 32-bit integer mixer behind every repeatable random value of the engine.
constexpr uint32_t mix32 (uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

constexpr uint32_t kSeedMultiplier = 0x9E3779B1u;

constexpr int kVoicesPerTrack = 6;
constexpr int kGrainsPerTrack = 40;
constexpr int kChunk = 128;
constexpr int kControlGrid = 16;
constexpr int kMaxEvents = 2048;
constexpr int kWindowSize = 1024;
constexpr int kWarpMatchMax = 1024;  // frames of the stretch's waveform match at full rate
constexpr int kWarpCoarseMax = 512;  // entries of its decimated search region
constexpr int kNumLfoDivisions = 15;

// LFO cycle lengths in beats, from "16 BARS" down to "1/32".
extern const double kLfoSyncBeats[kNumLfoDivisions];

// The whole sound engine. A plain value object: every array is a fixed member, so the audio
// thread never allocates.
struct Engine
{
    struct Voice
    {
        bool active = false;
        const SampleData* sample = nullptr;
        int32_t note = -1;
        bool gated = false;
        int32_t serial = 0;
        double start = 0.0;
        double end = 0.0;
        double pos = 0.0;
        double loopFade = 0.0;
        int32_t dir = 1;
        int32_t loopMode = 0;
        bool warp = false;
        float semis = 0.0f;
        float rate = 1.0f;
        float warpRate = 1.0f;
        int32_t envStage = 0;
        int32_t holdLeft = -1;
        float env = 0.0f;
        float attackStep = 1.0f;
        float releaseCoef = 0.99f;
        float velGain = 1.0f;
        float fadeGain = 1.0f;
        float fadeStep = 0.0f;
        float rampGain = 0.0f;
        float rampStep = 1.0f;
        double headPos[2] {};
        float headPhase[2] {};
        double segStart = 0.0; // the stretch's segment around the anchor: between the window's
        double segEnd = 0.0;   // edges and the sample's attacks, which its heads never cross
        bool grain = false;
        bool emitting = false;
        double sliceStart = 0.0;
        double sliceEnd = 0.0;
        double scan = 0.0;
        int32_t scanDir = 1;
        float grainCountdown = 0.0f;
        uint32_t rng = 1;
        Memo<float, double> pitchRatio; // 2^(semitones / 12) of the live pitch
    };

    struct Grain
    {
        int32_t owner = -1;
        int32_t startOffset = 0;
        double pos = 0.0;
        float rate = 0.0f;
        float phase = 0.0f;
        float phaseStep = 0.0f;
        float skew = 0.5f;
        float gainL = 1.0f;
        float gainR = 1.0f;
        // The window table's steps per unit of phase over the rising half and the falling
        // half: kWindowSize / 2 divided by skew and by 1 - skew, worked out at the start.
        float riseSlope = 1024.0f;
        float fallSlope = 1024.0f;
        // While its cloud mixes ahead: where its span not yet mixed starts in the chunk (-1:
        // nothing waits), and its phase and position there.
        int32_t mixFrom = -1;
        float mixPhase = 0.0f;
        double mixPos = 0.0;
        // The engine's sample clock just after its last sample (the largest value when its
        // phase never reaches 1).
        int64_t finishAt = 0;
    };

    struct Track
    {
        Voice voices[kVoicesPerTrack];
        float ic1L = 0.0f, ic2L = 0.0f, ic1R = 0.0f, ic2R = 0.0f;
        float heldL = 0.0f, heldR = 0.0f;
        float holdCounter = 1.0f;
        float filterEnv = 0.0f;
        double lfoPhase = 0.0;
        int64_t lfoCycle = 0;
        float lfoValue = 0.0f;
        float gains[4] {};
        float cutoffG = -1.0f;
        float gainTargets[4] {};
        float cutoffTarget = 0.0f;
        float damping = 2.0f;
        int32_t filterType = 0;
        float drive = 0.0f, bits = 0.0f, down = 0.0f;
        float pitchSemis = 0.0f;
        int32_t sliceBounds[kMaxSlices + 1] {};
        int32_t numSlices = 1;
        const SampleData* slicedSample = nullptr;
        int32_t slicedCount = -1;
        int32_t slicedMode = 0;
        int32_t slicedVersion = -1;
        uint32_t lockMask = 0;
        float lockValues[kNumLockSlots] {};
        float params[kNumTrackParams] {};
        int32_t voiceSerial = 0;
        int32_t sinceControl = 0;
        int32_t lfoSliceOffset = 0;
        bool lfoPitch = false;
        const SampleData* currentSample = nullptr;
        Grain grains[kGrainsPerTrack];
        // At or before the soonest finishAt of the track's grains.
        int64_t soonestFinish = INT64_MIN;
        float grainSize = 2400.0f;
        float grainInterval = 2000.0f;
        float grainJitter = 0.2f;
        float grainSpray = 0.0f;
        float scanSpeed = 1.0f;
        float grainDetune = 0.0f;
        float grainSpread = 0.0f;
        float grainSkew = 0.5f;
        float grainGain = 1.0f;
        // Which scene values the scenes hold for this track: bit j < 19 the track value j, bit
        // 19 + g the grain value g. Every bit is set until a block has looked, so a pass run on
        // its own morphs them all.
        uint32_t sceneHeld = ~0u;
        // The knobs and the envelope's sweep of the last control pass that ran whole on a plain
        // track (nothing locked, held by a scene or moved by the LFO): while they hold still,
        // the pass would work out the very same values again.
        float plainKnobs[kNumTrackParams] {};
        float plainSweep = 0.0f;
        bool plainValid = false;
        // The control pass's costly results, reused while their inputs hold still.
        Memo<float, float> lfoRateHz, cutoffBase, envSweep, cutoffTan, panCos, panSin;
        Memo<float, float> grainSeconds, grainDensity, crushLevels;
        Memo<double, float> envDecay;
    };

    Engine();

    const Pattern* pattern = nullptr;
    const Scenes* scenes = nullptr;
    const TrackSampleSlot* slots = nullptr;
    TrackReport reports[kNumTracks];
    double sampleRate = 48000.0;
    float invSampleRate = 1.0f / 48000.0f;
    int32_t warpWindow = 2048;
    Track tracks[kNumTracks];
    Delay delay;
    Reverb reverb;
    Event events[kMaxEvents];
    float trackL[kChunk] {}, trackR[kChunk] {};
    float filteredL[kChunk] {}, filteredR[kChunk] {}; // a track's channel after its filter
    // The chunk of each track when the channels run side by side: its voices after the reducer
    // and the colour stages, then after its filter.
    float channelInL[kNumTracks][kChunk] {}, channelInR[kNumTracks][kChunk] {};
    float channelOutL[kNumTracks][kChunk] {}, channelOutR[kNumTracks][kChunk] {};
    float mixL[kChunk] {}, mixR[kChunk] {};
    // The mix of each track that plays to an output of its own, and which tracks do this block.
    float trackMixL[kNumTracks][kChunk] {}, trackMixR[kNumTracks][kChunk] {};
    bool ownOutput[kNumTracks] {};
    // The main gain of each sample of the chunk, for the tracks' own outputs.
    float mainGains[kChunk] {};
    float delaySendL[kChunk] {}, delaySendR[kChunk] {};
    float reverbSendL[kChunk] {}, reverbSendR[kChunk] {};
    float delayOutL[kChunk] {}, delayOutR[kChunk] {};
    float reverbOutL[kChunk] {}, reverbOutR[kChunk] {};
    alignas (64) float cloudGain[kChunk] {};
    alignas (64) float cloudL[kChunk] {};
    alignas (64) float cloudR[kChunk] {};
    float window[kWindowSize + 1] {};
    // Scratch of the time-stretch's waveform search; voices search one at a time.
    float warpTemplate[kWarpMatchMax] {};
    float warpRegion[kWarpMatchMax + kWarpCoarseMax] {};
    float xfadeSmoothed = -1.0f;
    float mainGainSmoothed = -1.0f;
    bool wasPlaying = false;
    bool playing = false;
    int64_t sampleClock = 0;
    float bpm = 120.0f;
    // A track with nothing sounding and a channel at rest skips its channel (idleChannel);
    // false renders every sample (to compare against).
    bool sleepOnSilence = true;
    // How many output samples a steady voice, or a grain, reads at once: 16 (where the
    // processor has AVX-512), 8 (AVX2), 4 or 1. Every width plays the same bits; 1 reads one sample at a time (to
    // compare against).
    int32_t readLanes = widestReadLanes();
    static int widestReadLanes();
    // The three tracks' filters run side by side once a chunk's voices are rendered: each
    // filter's recursion waits on its own last step, so three of them interleaved take about
    // the time of one. False runs each track's whole channel as its segment is rendered (to
    // compare against). Both play the same bits.
    bool channelsTogether = true;
    // A plain track whose knobs hold still skips the rest of its control pass, which would work
    // out the same values again. False runs every pass whole (to compare against).
    bool reusePlainPasses = true;
    // Voices whose inputs the control passes to come leave as they are render up to the next
    // event in one call, rather than one control segment at a time. False renders each segment
    // on its own (to compare against). Both play the same bits.
    bool voicesAhead = true;
    // Sounding segments of a track's channel with the same settings run as one stretch through
    // its filter and gains. False runs each on its own (to compare against). Both play the same
    // bits.
    bool mergeSounding = true;
    // A track with only grain clouds sounding and its colour stages at rest mixes its grains up
    // to its next event or the chunk's end in one go, each grain's span in one call, rather
    // than one control segment at a time; the segments still start and free the grains. False
    // mixes every segment's grains at once (to compare against). Both play the same bits.
    bool grainsAhead = true;

    // The block's global values after the scene morph, and the effect settings made from them.
    float globals[kNumGlobalParams] {};
    struct EffectSettings
    {
        float delayTime = 0.0f; // samples
        float feedback = 0.0f;
        float tone = 0.0f;
        float width = 0.0f;
        float reverbSize = 0.0f; // seconds
        float reverbTone = 0.0f;
    } effects;

    // Sizes everything for the host rate (44100 when it is not positive), then resets.
    void prepare (double hostRate);
    // Silences everything and clears the time-dependent state.
    void reset();
    // The control pass of one track: parameters, locks, scenes and LFO to engine values.
    void control (int track, const EngineParams& params, double ppq, bool advance, int numSamples);
    void decayFilterEnvelope (Track& tr, float fDecay, int numSamples);
    // The part of the control pass that its sounding voices take: their rate from the pitch,
    // a cloud's window from START and LENGTH.
    void followLive (Track& tr);
    float liveRate (const Track& tr, Voice& voice) const;
    // The control passes to come, up to the track's next trigger in this block, change nothing
    // its plain voices read.
    bool passesLeaveVoices (Track& tr);
    // Adds one voice's output to left and right; clears `active` when the voice ends. Returns
    // the sample at which it ended, or numSamples.
    int renderVoice (Voice& voice, float* left, float* right, int numSamples);
    // Adds a grain voice's cloud to left and right, the call starting `at` in the chunk. With
    // cloudsWait its gains go to aheadGain and its grains wait for mixCloudsAhead instead.
    void renderCloud (Track& track, Voice& voice, int voiceIndex, float* left, float* right, int numSamples,
                      int at = 0, bool cloudsWait = false);
    // The grains of a call whose mix waits: one that finishes in it, or whose voice ends, leaves
    // its span to mix and frees its slot.
    void followGrainsAhead (Track& track, int voiceIndex, const SampleData* sample, int at, int rendered, bool ended);
    // Whether a track's clouds may mix ahead from this segment on.
    bool cloudsAhead (const Track& track) const;
    // Mixes what waits of the track's clouds, up to `at` in the chunk, into its channel input.
    // Mostly nothing waits: that is checked here, without a call.
    void mixCloudsAhead (int track, int at)
    {
        if (aheadFrom >= 0)
            mixWaitingClouds (track, at);
    }
    void mixWaitingClouds (int track, int at);
    // Opens the wait at `from` if none is open, and clears [from, to) of the waiting sums.
    void waitForClouds (Track& track, int from, int to);
    // Renders one block; overwrites left and right, or writes the mono sum to left when right is null.
    void process (float* left, float* right, int numSamples, const Transport& transport,
                  const EngineParams& params, const Event* incoming, int numIncoming);
    // Renders one block into the main output and the tracks' own outputs.
    void process (const Outputs& outputs, int numSamples, const Transport& transport, const EngineParams& params,
                  const Event* incoming, int numIncoming);

    // Where a track's channel writes: the dry mix (the main one, or the track's own) and the
    // two sends.
    struct Buses
    {
        float *mixL, *mixR, *delayL, *delayR, *reverbL, *reverbR;
    };
    Buses busesFor (int track);
    // Runs a segment of trackL/trackR through the track's reducer, crusher, drive, filter and
    // gains into the mix and the sends; raises peak.
    void trackChannel (Track& track, int from, int to, float c2, float& peak);
    // With no voice sounding, a channel whose filter has settled (its states cleared once they
    // are far below anything audible) and whose reducer holds no sample turns silence into
    // silence; idleChannel then moves on only what trackChannel would have moved over n
    // samples: the reducer's phase and the gain and cutoff smoothers.
    static bool sounding (const Track& track);
    static bool channelAtRest (Track& track);
    void idleChannel (Track& track, int n, float c2) const;
    // The parts of those: the reducer holds a sample (it would play it on silence); the filter
    // has settled (its states are then cleared); the smoothers step over n samples of silence.
    static bool reducerHolds (const Track& track);
    static bool filterQuiet (const Track& track);
    static bool filterAtRest (Track& track);
    static void idleSmoothers (Track& track, int n, float c2);
    void idleReducer (Track& track, int n) const;
    // The reducer and the colour stages, in place over [from, to) of left and right; at rest,
    // they pass everything through untouched.
    void colourSegment (Track& track, float* left, float* right, int from, int to) const;
    static bool colourAtRest (const Track& track);
    // The mix and the effect returns of [0, length) through the main gain and the soft clipper
    // into left/right from offset (the mono sum into left when right is null). A non-finite sum
    // clears the delay and the reverb and gives silence.
    void writeOutput (float* left, float* right, int offset, int length, float mainGainTarget, float c20);
    // A track's own mix of [0, length) through the main gain of each sample (mainGains) and the
    // soft clipper; a non-finite sample gives silence.
    void writeTrackOutput (int track, float* left, float* right, int offset, int length) const;

    // Time-stretch: starts both heads afresh at `at` (a trigger, an attack, a loop's turn)
    // inside the segment around it, and picks where a head that has faded out starts again.
    void alignWarpHeads (Voice& voice, double at);
    double warpJump (const Voice& voice, int head, double anchor);

    // The Hann table at a phase 0..1 (time-stretch heads), and skewed so its peak sits at
    // `skew` (grains).
    float windowAt (float phase) const;
    float skewedWindow (float phase, float skew) const;

    // Number of entries of `events` in use for the current block.
    int numEvents = 0;

    // With `logTriggers` on (an offline render that exports what the sequencer plays), each
    // block lists its triggers by steps and notes in `triggerLog`; the plug-in's audio thread
    // never sets it.
    bool logTriggers = false;
    int numTriggers = 0;
    TriggerRecord triggerLog[kMaxEvents];

private:
    // Per-block context shared by the sequencer and the chunk loop.
    struct Block
    {
        const EngineParams* params = nullptr;
        int numSamples = 0;
        double ppqStart = 0.0;
        double hostBpm = 120.0;
        float c2 = 0.0f;
        int cursor[kNumTracks] {};
        float peak[kNumTracks] {};
        // A track's control pass has run on this block's values: until then, the values of the
        // block before are in force, which the block's first pass may change.
        bool controlled[kNumTracks] {};
    };

    // One segment of a track's chunk as its channel needs it when the channels run side by
    // side: the settings the control pass left at its start, and what was sounding then.
    struct ChannelSettings
    {
        int32_t filterType = 0;
        float damping = 2.0f;
        float cutoffTarget = 0.0f;
        float gainTargets[4] {};

        // Bit for bit, field by field: a whole-struct compare of settings just stored a field
        // at a time would wait for its wide loads.
        bool sameBits (const ChannelSettings& o) const;
    };
    struct ChannelSegment
    {
        int32_t from = 0, to = 0;
        bool sounding = false;
        bool reducerHolds = false;
        ChannelSettings settings;
    };
    ChannelSegment segments[kNumTracks][kChunk];
    int numSegments[kNumTracks] {};

    // The clouds mixing ahead on the track being rendered: from where in the chunk (-1: none),
    // which voices had a call since, each voice's envelope gains and grain sums over the chunk,
    // and the spans of the grains that finished or whose voice ended before being mixed.
    struct GrainSpan
    {
        Grain grain; // its mix cursor and where the span starts
        const SampleData* sample;
        int32_t slot, voice, to;
    };
    static constexpr int kAheadSpans = 128;
    int64_t chunkClock = 0; // the sample clock at the start of the chunk being rendered
    int32_t aheadFrom = -1;
    uint32_t aheadVoices = 0;
    alignas (64) float aheadGain[kVoicesPerTrack][kChunk] {};
    alignas (64) float aheadL[kVoicesPerTrack][kChunk] {};
    alignas (64) float aheadR[kVoicesPerTrack][kChunk] {};
    GrainSpan aheadSpans[kAheadSpans] {};
    int32_t numAheadSpans = 0;

    void prepareBlock (const Block& block, bool transportPlaying);
    void updateSlices (int track, const float* raw);
    void buildEventList (const Event* incoming, int count, const Block& block);
    bool runStepClock (int track, const Block& block);
    void handleEvent (int track, const Event& event, const Block& block);
    void trigger (int track, const Event& event, const Block& block);
    int chooseVoice (Track& track, bool mono);
    void startFade (Voice& voice) const;
    uint32_t seedHash() const;

    void blockSettings (const EngineParams& params, int numSamples);
    void renderTrackChunk (int track, Block& block, int chunkStart, int chunkLength);
    // Returns the last sample at which a plain voice ended in [from, to), or -1. With
    // cloudsWait, the grain clouds leave their mix to mixCloudsAhead.
    int renderVoices (int track, int from, int to, float* left, float* right, bool cloudsWait = false);
    // How far a track's voices can render in one call from the start of the segment that ends
    // at `end`: to `end`, or on to the next event while no grain cloud sounds and the control
    // passes between change nothing its voices read.
    int voicesReach (int track, const Block& block, int chunkStart, int end, int chunkLength);
    // The three tracks' channels over a chunk from their recorded segments: filters side by
    // side, then each track's gains into the mix and the sends in track order.
    void mixChannels (Block& block, int length);
    void writeReports (const float* blockPeaks);
    float lfoRandom (int track, int64_t cycle) const;
    float sceneMorph (int slot, float current, float x) const;
    // The bits of Track::sceneHeld for track t, from what scene A and scene B hold now.
    uint32_t heldSceneValues (int t) const;
};

// The output stage's soft clipper: untouched up to +-0.9, never beyond +-1.
float softClip (float x);

} // namespace cv
