#pragma once

#include "engine/Memo.h"

#include <array>
#include <cstdint>
#include <vector>

namespace cv
{

// A send effect whose input stays silent and whose every stored value stays below this level
// (-120 dBFS) for a whole buffer length is cleared to exact silence and sleeps.
constexpr float kTailFloor = 1.0e-6f;

constexpr int kNumDelayTimes = 12;
// Delay note lengths in beats, from "1/32" to "1 BAR".
extern const double kDelayBeats[kNumDelayTimes];

// Tempo-synced stereo delay: tone in the feedback path, saturating feedback, width to ping-pong.
struct Delay
{
    std::vector<float> lineL, lineR;
    int32_t length = 0;
    int32_t writePos = 0;
    float sampleRate = 48000.0f;
    // Delay time in samples, gliding toward the asked time; -1 = not yet set. Double, so the
    // glide can close in on its target to a fraction of a sample before it snaps there.
    double smoothedTime = -1.0;
    float toneL = 0.0f, toneR = 0.0f;
    float lowL = 0.0f, lowR = 0.0f;
    float dcL = 0.0f, dcR = 0.0f;
    // Lines and filter states are all zero: silent input gives silent output, so a call with
    // silent input only moves the write position and the time glide.
    bool asleep = true;
    // Samples over which the input was silent and every value written stayed below kTailFloor.
    int32_t quietFor = 0;
    // False: every sample is computed, the tail is never cleared (to compare against).
    bool sleeps = true;
    // The filters' coefficients by tone (low pass, high pass), kept while the tone holds still;
    // the DC blocker's and the time glide's, which follow from the rate alone.
    Memo<float, std::array<float, 2>> toneCoefs;
    float dcCoef = 0.0f;
    double glideCoef = 0.0;

    // Sizes the lines for five seconds at this rate (allocates; never on the audio thread).
    void prepare (double rate);
    // Silence: lines zeroed, time glide restarted, filters cleared.
    void clear();
    // Lines and filter states zeroed; the write position and the time glide go on.
    void silence();
    // Writes n wet samples. feedback 0..0.98, tone -1 (dark) .. +1 (thin), width 0..1.
    void process (const float* inL, const float* inR, float* outL, float* outR, int n, float timeSamples,
                  float feedback, float tone, float width);
};

// Eight-line feedback delay network with pre-delay, allpass diffusion and slow modulation.
struct Reverb
{
    static constexpr int kLines = 8;
    static constexpr int kDiffusers = 8; // four per side

    std::vector<float> lines[kLines];
    std::vector<float> diffusers[kDiffusers];
    std::vector<float> predelay;
    int32_t lineLen[kLines] {};
    int32_t linePos[kLines] {};
    int32_t diffLen[kDiffusers] {};
    int32_t diffPos[kDiffusers] {};
    int32_t predelayLen = 0;
    int32_t predelayPos = 0;
    float damp[kLines] {};
    float sampleRate = 48000.0f;
    float modPhase = 0.0f;
    // Every buffer and damping state is zero: silent input gives silent output, so a call with
    // silent input only moves the positions and the modulation phase.
    bool asleep = true;
    // Samples over which the input was silent and every value written stayed below kTailFloor.
    int32_t quietFor = 0;
    // False: every sample is computed, the tail is never cleared (to compare against).
    bool sleeps = true;
    // The lines' decay gains by size and the damping by tone, for the prepared rate and lines,
    // kept while their inputs hold still.
    Memo<float, std::array<float, kLines>> lineGains;
    Memo<float, float> dampingCoef;

    // Sizes every buffer for this rate and resets (allocates; never on the audio thread).
    void prepare (double rate);
    void reset();
    // Buffers and damping states zeroed; the positions and the modulation phase go on.
    void silence();
    // n samples of silence in and out: positions and modulation phase move on, nothing else.
    void idle (int n);
    // The damping states and every diffuser value are below kTailFloor.
    bool settledBelowFloor() const;
    // Writes n wet samples. size: decay time in seconds; tone 0..1.
    void process (const float* inL, const float* inR, float* outL, float* outR, int n, float size, float tone);
};

} // namespace cv
