#include "engine/Effects.h"

#include "engine/Dsp.h"

#include <algorithm>
#include <cmath>

namespace cv
{

const double kDelayBeats[kNumDelayTimes] = {
    0.125, 1.0 / 6.0, 0.25, 1.0 / 3.0, 0.375, 0.5, 2.0 / 3.0, 0.75, 1.0, 1.5, 2.0, 4.0
};

namespace
{
constexpr double kTwoPi = 6.28318530717958647692;
constexpr int kLineLengths48k[Reverb::kLines] = { 1433, 1601, 1867, 2053, 2251, 2399, 2687, 2903 };
constexpr int kDiffLengths48k[Reverb::kDiffusers] = { 142, 107, 379, 277, 165, 130, 402, 300 };
constexpr int kLineHeadroom = 64;
constexpr int kLineReadOffset = 32;
constexpr float kAllpassGain = 0.62f;
constexpr float kModStep = 1.9477875f; // radians per second, about 0.31 Hz
constexpr float kModDepth = 6.0f;
constexpr double kTimeGlideSeconds = 0.12;
constexpr double kTimeSettleSamples = 0.001; // closer than this, the glide ends on its target

float onePoleCoef (double cutoff, double rate) { return (float) std::exp (-kTwoPi * cutoff / rate); }

bool silent (const float* x, int n)
{
    for (int i = 0; i < n; ++i)
        if (x[i] != 0.0f)
            return false;
    return true;
}

// Samples over which an effect has stayed quiet, counted up to `span` (its longest buffer).
int32_t countQuiet (int32_t quietFor, bool silentInput, float loudest, int n, int32_t span)
{
    return silentInput && loudest < kTailFloor ? std::min (quietFor + n, span) : 0;
}

double glideToward (double current, double target, double glide)
{
    current += glide * (target - current);
    return std::abs (target - current) < kTimeSettleSamples ? target : current;
}

void advanceModulation (float& phase, float step)
{
    phase += step;
    if (phase > (float) kTwoPi)
        phase -= (float) kTwoPi;
}

float allpass (float* z, int32_t& p, int32_t len, float x)
{
    const float y = z[p] - kAllpassGain * x;
    z[p] = x + kAllpassGain * y;
    if (++p >= len)
        p = 0;
    return y;
}

// Linear read `back` samples behind a position of a ring buffer of `size` samples.
float readBack (const float* buf, int32_t size, double pos)
{
    while (pos < 0.0)
        pos += (double) size;
    const int i = (int) pos;
    const float f = (float) (pos - i);
    const int j = i + 1 < size ? i + 1 : 0;
    return buf[i] + f * (buf[j] - buf[i]);
}

// The same read a whole number of samples back, shorter than the buffer: the position stays an
// integer and the fraction is zero, so no double arithmetic is needed for the same result.
float readBackWhole (const float* buf, int32_t size, int32_t pos, int32_t back)
{
    int32_t i = pos - back;
    if (i < 0)
        i += size;
    const int32_t j = i + 1 < size ? i + 1 : 0;
    return buf[i] + 0.0f * (buf[j] - buf[i]);
}
} // namespace

void Delay::prepare (double rate)
{
    sampleRate = (float) rate;
    length = (int32_t) (5.0 * rate) + 8;
    lineL.assign ((size_t) length, 0.0f);
    lineR.assign ((size_t) length, 0.0f);
    clear();
}

void Delay::clear()
{
    silence();
    writePos = 0;
    smoothedTime = -1.0;
}

void Delay::silence()
{
    std::fill (lineL.begin(), lineL.end(), 0.0f);
    std::fill (lineR.begin(), lineR.end(), 0.0f);
    toneL = toneR = lowL = lowR = dcL = dcR = 0.0f;
    asleep = true;
    quietFor = 0;
}

void Delay::process (const float* inL, const float* inR, float* outL, float* outR, int n, float timeSamples,
                     float feedback, float tone, float width)
{
    if (length <= 16)
    {
        std::fill (outL, outL + n, 0.0f);
        std::fill (outR, outR + n, 0.0f);
        return;
    }
    const double target = std::clamp ((double) timeSamples, 16.0, (double) (length - 8));
    if (smoothedTime < 0.0)
        smoothedTime = target;

    const double sr = sampleRate;
    const double glide = 1.0 - std::exp (-1.0 / (sr * kTimeGlideSeconds));
    const bool silentInput = silent (inL, n) && silent (inR, n);
    if (sleeps && asleep && silentInput)
    {
        // Zero lines and states stay zero; only the time glide and the write position move.
        for (int i = 0; i < n && smoothedTime != target; ++i)
            smoothedTime = glideToward (smoothedTime, target, glide);
        writePos = (int32_t) ((writePos + (int64_t) n) % length);
        std::fill (outL, outL + n, 0.0f);
        std::fill (outR, outR + n, 0.0f);
        return;
    }
    asleep = false;

    const double lowCut = tone >= 0.0f ? 16000.0 : 16000.0 * std::pow (0.04375, -tone);
    const float lp = onePoleCoef (std::min (lowCut, 0.45 * sr), sr);
    const double highCut = tone <= 0.0f ? 30.0 : 30.0 * std::pow (53.333332, tone);
    const float hp = onePoleCoef (highCut, sr);
    const float dc = onePoleCoef (12.0, sr);
    const float w = width;
    float loudest = 0.0f;

    for (int i = 0; i < n; ++i)
    {
        smoothedTime = glideToward (smoothedTime, target, glide);

        double r = writePos - smoothedTime;
        while (r < 0.0)
            r += length;
        const int a = std::min ((int) r, length - 1);
        const int b = a + 1 < length ? a + 1 : 0;
        const float f = (float) (r - a);
        const float wetL = lineL[(size_t) a] + f * (lineL[(size_t) b] - lineL[(size_t) a]);
        const float wetR = lineR[(size_t) a] + f * (lineR[(size_t) b] - lineR[(size_t) a]);
        outL[i] = wetL;
        outR[i] = wetR;

        toneL += (1.0f - lp) * ((1.0f - w) * wetL + w * wetR - toneL);
        toneR += (1.0f - lp) * ((1.0f - w) * wetR + w * wetL - toneR);
        lowL += (1.0f - hp) * (toneL - lowL);
        lowR += (1.0f - hp) * (toneR - lowR);

        const float xL = (1.0f - w) * inL[i] + w * 0.5f * (inL[i] + inR[i]) + feedback * (toneL - lowL);
        const float xR = (1.0f - w) * inR[i] + feedback * (toneR - lowR);
        const float yL = 1.25f * saturate (0.8f * xL);
        const float yR = 1.25f * saturate (0.8f * xR);

        dcL += (1.0f - dc) * (yL - dcL);
        dcR += (1.0f - dc) * (yR - dcR);
        lineL[(size_t) writePos] = yL - dcL;
        lineR[(size_t) writePos] = yR - dcR;
        loudest = std::max (loudest, std::max (std::abs (lineL[(size_t) writePos]), std::abs (lineR[(size_t) writePos])));
        if (++writePos >= length)
            writePos = 0;
    }

    // A whole line length of quiet writes: nothing above the floor is left in the lines.
    quietFor = countQuiet (quietFor, silentInput, loudest, n, length);
    const float states = std::max ({ std::abs (toneL), std::abs (toneR), std::abs (lowL), std::abs (lowR),
                                     std::abs (dcL), std::abs (dcR) });
    if (sleeps && quietFor >= length && states < kTailFloor)
        silence();
}

void Reverb::prepare (double rate)
{
    sampleRate = (float) rate;
    const double d = rate / 48000.0;
    for (int i = 0; i < kLines; ++i)
    {
        lineLen[i] = (int32_t) std::lround (d * kLineLengths48k[i]);
        lines[i].assign ((size_t) (lineLen[i] + kLineHeadroom), 0.0f);
    }
    for (int j = 0; j < kDiffusers; ++j)
    {
        diffLen[j] = std::max ((int32_t) std::lround (d * kDiffLengths48k[j]), (int32_t) 1);
        diffusers[j].assign ((size_t) diffLen[j], 0.0f);
    }
    predelayLen = (int32_t) (rate * 0.012);
    predelay.assign ((size_t) predelayLen + 1, 0.0f);
    reset();
}

void Reverb::reset()
{
    silence();
    std::fill (std::begin (linePos), std::end (linePos), 0);
    std::fill (std::begin (diffPos), std::end (diffPos), 0);
    predelayPos = 0;
    modPhase = 0.0f;
}

void Reverb::silence()
{
    for (auto& l : lines)
        std::fill (l.begin(), l.end(), 0.0f);
    for (auto& z : diffusers)
        std::fill (z.begin(), z.end(), 0.0f);
    std::fill (predelay.begin(), predelay.end(), 0.0f);
    std::fill (std::begin (damp), std::end (damp), 0.0f);
    asleep = true;
    quietFor = 0;
}

void Reverb::idle (int n)
{
    predelayPos = (int32_t) ((predelayPos + (int64_t) n) % (predelayLen + 1));
    for (int j = 0; j < kDiffusers; ++j)
        diffPos[j] = (int32_t) ((diffPos[j] + (int64_t) n) % diffLen[j]);
    for (int i = 0; i < kLines; ++i)
        linePos[i] = (int32_t) ((linePos[i] + (int64_t) n) % (int64_t) lines[i].size());
    const float modStep = kModStep / sampleRate;
    for (int s = 0; s < n; ++s)
        advanceModulation (modPhase, modStep);
}

bool Reverb::settledBelowFloor() const
{
    for (float d : damp)
        if (std::abs (d) >= kTailFloor)
            return false;
    for (const auto& z : diffusers)
        for (float x : z)
            if (std::abs (x) >= kTailFloor)
                return false;
    return true;
}

void Reverb::process (const float* inL, const float* inR, float* outL, float* outR, int n, float size, float tone)
{
    if (predelay.empty())
    {
        std::fill (outL, outL + n, 0.0f);
        std::fill (outR, outR + n, 0.0f);
        return;
    }
    const bool silentInput = silent (inL, n) && silent (inR, n);
    if (sleeps && asleep && silentInput)
    {
        idle (n);
        std::fill (outL, outL + n, 0.0f);
        std::fill (outR, outR + n, 0.0f);
        return;
    }
    asleep = false;

    const double sr = sampleRate;
    float gains[kLines];
    for (int i = 0; i < kLines; ++i)
        gains[i] = (float) std::pow (10.0, -3.0 * lineLen[i] / (std::max (size, 0.001f) * sr));
    const double cutoff = std::min (0.45 * sr, 1500.0 * std::pow (10.666667, tone));
    const float a = 1.0f - onePoleCoef (cutoff, sr);
    const float modStep = kModStep / sampleRate;
    float loudest = 0.0f;

    // The loop's state in locals, written back after it.
    float* line[kLines];
    int32_t ring[kLines], pos[kLines], back[kLines];
    float state[kLines];
    for (int i = 0; i < kLines; ++i)
    {
        line[i] = lines[i].data();
        ring[i] = (int32_t) lines[i].size();
        pos[i] = linePos[i];
        back[i] = lineLen[i] - kLineReadOffset;
        state[i] = damp[i];
    }
    float* diff[kDiffusers];
    int32_t dpos[kDiffusers], dlen[kDiffusers];
    for (int j = 0; j < kDiffusers; ++j)
    {
        diff[j] = diffusers[j].data();
        dpos[j] = diffPos[j];
        dlen[j] = diffLen[j];
    }
    float* pre = predelay.data();
    int32_t prePos = predelayPos;
    float phase = modPhase;

    for (int s = 0; s < n; ++s)
    {
        const float b = pre[prePos];
        pre[prePos] = 0.5f * (inL[s] + inR[s]);
        if (++prePos > predelayLen)
            prePos = 0;

        float dL = b, dR = b;
        for (int j = 0; j < 4; ++j)
            dL = allpass (diff[j], dpos[j], dlen[j], dL);
        for (int j = 4; j < 8; ++j)
            dR = allpass (diff[j], dpos[j], dlen[j], dR);

        advanceModulation (phase, modStep);
        loudest = std::max (loudest, std::max (std::abs (dL), std::abs (dR)));

        // Lines 2 and 5 read at a slowly moving distance; the others at a fixed one.
        float o[kLines];
        for (int i : { 0, 1, 3, 4, 6, 7 })
            o[i] = readBackWhole (line[i], ring[i], pos[i], back[i]);
        o[2] = readBack (line[2], ring[2], (double) pos[2] - ((double) back[2] + (std::sin (phase) + 1.0f) * kModDepth));
        o[5] = readBack (line[5], ring[5], (double) pos[5] - ((double) back[5] + (std::cos (1.37f * phase) + 1.0f) * kModDepth));
        float sum = 0.0f;
        for (int i = 0; i < kLines; ++i)
            sum += o[i];
        const float m = 0.25f * sum;
        for (int i = 0; i < kLines; ++i)
        {
            state[i] += a * ((o[i] - m) * gains[i] - state[i]);
            const float written = state[i] + 0.5f * ((i & 1) == 0 ? dL : dR);
            line[i][pos[i]] = written;
            loudest = std::max (loudest, std::abs (written));
            if (++pos[i] >= ring[i])
                pos[i] = 0;
        }
        outL[s] = 0.55f * (o[0] + o[2] + o[4] + o[6]);
        outR[s] = 0.55f * (o[1] + o[3] + o[5] + o[7]);
    }

    for (int i = 0; i < kLines; ++i)
    {
        linePos[i] = pos[i];
        damp[i] = state[i];
    }
    for (int j = 0; j < kDiffusers; ++j)
        diffPos[j] = dpos[j];
    predelayPos = prePos;
    modPhase = phase;

    // Every line is rewritten within its buffer's length, the pre-delay sooner; the diffusers
    // and the damping states are looked at directly.
    int32_t span = 0;
    for (const auto& l : lines)
        span = std::max (span, (int32_t) l.size());
    quietFor = countQuiet (quietFor, silentInput, loudest, n, span);
    if (sleeps && quietFor >= span && settledBelowFloor())
        silence();
}

} // namespace cv
