// corvane_make_samples: synthesises the five factory samples that are compiled into Corvane.
//
//     corvane_make_samples <output folder>      (normally: resources/)
//
// writes break.wav, pulse.wav, hats.wav, stab.wav and texture.wav: 16-bit stereo PCM at 44.1 kHz
// with the plain 44-byte header, each peak-normalised to half of full scale (-6 dBFS), with no
// overshoot between the samples either (true peak, 4x oversampled).
//
// Everything is made here from oscillators, filters, envelopes and one seeded random generator,
// in double precision, so two runs give byte-identical files. Plain C++17 on purpose: no JUCE and
// no library whose output could change from one version to the next (no std:: distributions).
//
// The loops are exact bars at 124 BPM (one bar = 85354.84 frames, rounded), and every drum hit
// starts within 3 ms of round(k * one sixteenth), so onset detection finds the hits on the
// sixteenth grid. The drums' tails are kept short enough for it to place every hit.

#include "tools/TruePeak.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

//==============================================================================
// Timing and formats

constexpr double kSampleRate = 44100.0;
constexpr double kTempo = 124.0;
constexpr double kSixteenth = kSampleRate * 60.0 / kTempo / 4.0; // about 5335.08 frames
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

constexpr int kBreakFrames = 170710;   // two bars
constexpr int kPulseFrames = 85355;    // one bar
constexpr int kHatsFrames = 85355;     // one bar
constexpr int kStabFrames = 79380;     // 1.8 s one-shot
constexpr int kTextureFrames = 341419; // four bars

constexpr double kTargetPeak = 16384.0; // half of full scale

int stepFrame (int step)
{
    return (int) std::lround (step * kSixteenth);
}

int secondsToFrames (double seconds)
{
    return (int) std::lround (seconds * kSampleRate);
}

double midiToHz (double note)
{
    return 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
}

double centsToRatio (double cents)
{
    return std::pow (2.0, cents / 1200.0);
}

// 0 -> 0 and 1 -> 1 along half a cosine; clamped outside.
double smoothStep (double u)
{
    if (u <= 0.0)
        return 0.0;
    if (u >= 1.0)
        return 1.0;
    return 0.5 - 0.5 * std::cos (kPi * u);
}

// Gain of frame i of a sound of the given length whose last fadeFrames fade to silence.
double tailFade (int i, int length, int fadeFrames)
{
    const int left = length - i;
    if (left >= fadeFrames)
        return 1.0;
    return smoothStep ((double) left / (double) fadeFrames);
}

//==============================================================================
// Random numbers: PCG32, seeded per sample so each file has its own fixed stream.

class Random
{
public:
    explicit Random (std::uint64_t seed)
    {
        next();
        state += seed;
        next();
    }

    std::uint32_t next()
    {
        const std::uint64_t old = state;
        state = old * 6364136223846793005ULL + kIncrement;
        const auto shifted = (std::uint32_t) (((old >> 18u) ^ old) >> 27u);
        const auto rotation = (std::uint32_t) (old >> 59u);
        return (shifted >> rotation) | (shifted << ((32u - rotation) & 31u));
    }

    double uniform() { return next() * (1.0 / 4294967296.0); } // [0, 1)
    double bipolar() { return 2.0 * uniform() - 1.0; }         // [-1, 1)
    double between (double lo, double hi) { return lo + (hi - lo) * uniform(); }

private:
    static constexpr std::uint64_t kIncrement = 1442695040888963407ULL;
    std::uint64_t state = 0;
};

//==============================================================================
// Audio buffers and panning

struct Stereo
{
    explicit Stereo (int numFrames) : left ((size_t) numFrames, 0.0), right ((size_t) numFrames, 0.0) {}

    int frames() const { return (int) left.size(); }

    std::vector<double> left, right;
};

struct PanGains
{
    double left, right;
};

// Constant-power pan, -1 hard left .. +1 hard right, unity in both channels at the centre.
PanGains panGains (double pan)
{
    const double angle = (std::clamp (pan, -1.0, 1.0) + 1.0) * 0.25 * kPi;
    return { std::cos (angle) * std::sqrt (2.0), std::sin (angle) * std::sqrt (2.0) };
}

void addMono (Stereo& out, int start, const std::vector<double>& sound, double pan, double gain = 1.0)
{
    const auto g = panGains (pan);
    for (size_t i = 0; i < sound.size(); ++i)
    {
        const size_t frame = (size_t) start + i;
        if (frame >= out.left.size())
            break;
        out.left[frame] += gain * g.left * sound[i];
        out.right[frame] += gain * g.right * sound[i];
    }
}

void addStereo (Stereo& out, int start, const Stereo& sound, double pan, double gain = 1.0)
{
    const auto g = panGains (pan);
    for (size_t i = 0; i < sound.left.size(); ++i)
    {
        const size_t frame = (size_t) start + i;
        if (frame >= out.left.size())
            break;
        out.left[frame] += gain * g.left * sound.left[i];
        out.right[frame] += gain * g.right * sound.right[i];
    }
}

//==============================================================================
// Filters

// One-pole smoother: lowpass, or the rest of the signal as a gentle highpass.
class OnePole
{
public:
    explicit OnePole (double cutoffHz = 1000.0) { setCutoff (cutoffHz); }

    void setCutoff (double hz) { coefficient = std::exp (-kTwoPi * hz / kSampleRate); }

    double lowpass (double x)
    {
        z = x + coefficient * (z - x);
        return z;
    }

    double highpass (double x) { return x - lowpass (x); }

private:
    double coefficient = 0.0, z = 0.0;
};

// Second-order high- and band-pass sections (the usual cookbook designs), transposed direct form II.
class Biquad
{
public:
    static Biquad highpass (double hz, double q)
    {
        const auto d = design (hz, q);
        return { (1.0 + d.cosW) * 0.5, -(1.0 + d.cosW), (1.0 + d.cosW) * 0.5, d };
    }

    // Unity gain at the centre frequency.
    static Biquad bandpass (double hz, double q)
    {
        const auto d = design (hz, q);
        return { d.alpha, 0.0, -d.alpha, d };
    }

    double process (double x)
    {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

private:
    struct Design
    {
        double cosW, alpha;
    };

    static Design design (double hz, double q)
    {
        const double w = kTwoPi * std::min (hz, 0.45 * kSampleRate) / kSampleRate;
        return { std::cos (w), std::sin (w) / (2.0 * q) };
    }

    Biquad (double nb0, double nb1, double nb2, Design d)
    {
        const double a0 = 1.0 + d.alpha;
        b0 = nb0 / a0;
        b1 = nb1 / a0;
        b2 = nb2 / a0;
        a1 = -2.0 * d.cosW / a0;
        a2 = (1.0 - d.alpha) / a0;
    }

    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;
};

// Trapezoidal state-variable filter; cheap to retune every sample, so it carries the swept
// resonant lowpasses of the bass, the stab and the pad.
class Svf
{
public:
    void tune (double hz, double q)
    {
        g = std::tan (kPi * std::clamp (hz, 10.0, 0.45 * kSampleRate) / kSampleRate);
        k = 1.0 / q;
        a1 = 1.0 / (1.0 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }

    double lowpass (double x)
    {
        const double v3 = x - ic2;
        const double v1 = a1 * ic1 + a2 * v3;
        const double v2 = ic2 + a2 * ic1 + a3 * v3;
        ic1 = 2.0 * v1 - ic1;
        ic2 = 2.0 * v2 - ic2;
        return v2;
    }

private:
    double g = 0.0, k = 1.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    double ic1 = 0.0, ic2 = 0.0;
};

//==============================================================================
// Oscillators: band-limited saw and pulse (polyBLEP), and a sine.

double polyBlep (double t, double dt)
{
    if (t < dt)
    {
        t /= dt;
        return t + t - t * t - 1.0;
    }
    if (t > 1.0 - dt)
    {
        t = (t - 1.0) / dt;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}

class Oscillator
{
public:
    Oscillator() = default;
    explicit Oscillator (double startPhase) : phase (startPhase - std::floor (startPhase)) {}

    double saw (double hz)
    {
        const double dt = hz / kSampleRate;
        const double value = 2.0 * phase - 1.0 - polyBlep (phase, dt);
        advance (dt);
        return value;
    }

    double pulse (double hz, double width)
    {
        const double dt = hz / kSampleRate;
        double value = phase < width ? 1.0 : -1.0;
        value += polyBlep (phase, dt);
        double fall = phase + 1.0 - width;
        fall -= std::floor (fall);
        value -= polyBlep (fall, dt);
        advance (dt);
        return value;
    }

    double sine (double hz)
    {
        const double value = std::sin (kTwoPi * phase);
        advance (hz / kSampleRate);
        return value;
    }

private:
    void advance (double dt)
    {
        phase += dt;
        phase -= std::floor (phase);
    }

    double phase = 0.0;
};

//==============================================================================
// Space: a small feedback delay network behind two allpass diffusers per side. Short and damped
// it is the room around the drums; longer it is the hall behind the stab and the pad.

class DelayLine
{
public:
    explicit DelayLine (int length) : buffer ((size_t) std::max (1, length), 0.0) {}

    double read() const { return buffer[index]; } // the value written `length` frames ago

    void write (double x)
    {
        buffer[index] = x;
        if (++index == buffer.size())
            index = 0;
    }

private:
    std::vector<double> buffer;
    size_t index = 0;
};

class Allpass
{
public:
    Allpass (int length, double gain) : line (length), g (gain) {}

    double process (double x)
    {
        const double delayed = line.read();
        const double w = x + g * delayed;
        line.write (w);
        return delayed - g * w;
    }

private:
    DelayLine line;
    double g;
};

class Space
{
public:
    Space (double size, double decaySeconds, double dampingHz, double preDelaySeconds)
        : preDelayLeft (secondsToFrames (preDelaySeconds)),
          preDelayRight (secondsToFrames (preDelaySeconds) + 37),
          diffusers { Allpass (scaled (142, size), 0.6), Allpass (scaled (379, size), 0.6),
                      Allpass (scaled (151, size), 0.6), Allpass (scaled (367, size), 0.6) },
          lines { DelayLine (scaled (1117, size)), DelayLine (scaled (1327, size)),
                  DelayLine (scaled (1559, size)), DelayLine (scaled (1801, size)) }
    {
        const int lengths[4] = { scaled (1117, size), scaled (1327, size), scaled (1559, size), scaled (1801, size) };
        for (int i = 0; i < 4; ++i)
        {
            feedback[(size_t) i] = std::pow (10.0, -3.0 * lengths[i] / (decaySeconds * kSampleRate));
            damping[(size_t) i].setCutoff (dampingHz);
        }
    }

    void process (double inLeft, double inRight, double& outLeft, double& outRight)
    {
        preDelayLeft.write (inLeft);
        preDelayRight.write (inRight);
        const double l = diffusers[1].process (diffusers[0].process (preDelayLeft.read()));
        const double r = diffusers[3].process (diffusers[2].process (preDelayRight.read()));

        std::array<double, 4> out {};
        double sum = 0.0;
        for (size_t i = 0; i < 4; ++i)
        {
            out[i] = damping[i].lowpass (lines[i].read());
            sum += out[i];
        }

        // Householder mixing keeps the loop lossless before the per-line decay gains.
        const double half = 0.5 * sum;
        const std::array<double, 4> in { l, r, l, r };
        for (size_t i = 0; i < 4; ++i)
            lines[i].write (in[i] + feedback[i] * (out[i] - half));

        outLeft = out[0] + out[2];
        outRight = out[1] + out[3];
    }

private:
    static int scaled (int length, double size) { return std::max (1, (int) std::lround (length * size)); }

    DelayLine preDelayLeft, preDelayRight;
    std::array<Allpass, 4> diffusers;
    std::array<DelayLine, 4> lines;
    std::array<OnePole, 4> damping;
    std::array<double, 4> feedback {};
};

//==============================================================================
// Drum voices

// Kick: a sine body that falls from about 150 Hz onto its 49 Hz note and rings for a couple of
// hundred milliseconds, its octave for the knock of the shell, and the beater's click (a few
// milliseconds of band-passed noise and a high blip), gently saturated.
constexpr double kKickNoteHz = 49.0;
constexpr double kKickDropHz = 100.0;   // extra pitch at the strike, gone within ~50 ms
constexpr double kKickGlideHz = 12.0;   // the slower settle onto the note
constexpr double kKickBodyDecay = 0.045;
constexpr double kKickKnockLevel = 0.32;
constexpr double kKickClickHz = 3600.0;

std::vector<double> kickDrum (double velocity, Random& rng)
{
    const int length = secondsToFrames (0.5);
    const double noteHz = kKickNoteHz * rng.between (0.99, 1.01);
    const double bodyDecay = kKickBodyDecay * (0.8 + 0.2 * velocity);
    const double clickLevel = 0.3 + 0.25 * velocity; // harder hits click more
    Biquad clickBand = Biquad::bandpass (kKickClickHz * rng.between (0.95, 1.05), 0.8);
    Oscillator blip;

    std::vector<double> out ((size_t) length);
    double phase = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double t = i / kSampleRate;
        const double hz = noteHz + kKickDropHz * std::exp (-t / 0.016) + kKickGlideHz * std::exp (-t / 0.1);
        phase += kTwoPi * hz / kSampleRate;
        const double strike = std::min (1.0, t / 0.0006);
        const double hold = t < 0.01 ? 1.0 : std::exp (-(t - 0.01) / bodyDecay);
        const double body = std::sin (phase) * hold + kKickKnockLevel * std::sin (2.0 * phase + 0.4) * std::exp (-t / 0.045);
        const double click = 2.4 * clickBand.process (rng.bipolar()) * std::exp (-t / 0.0022)
                           + 0.3 * blip.sine (1700.0) * std::exp (-t / 0.004);
        const double x = strike * body + clickLevel * click;
        out[(size_t) i] = velocity * std::tanh (1.2 * x) / std::tanh (1.2) * tailFade (i, length, secondsToFrames (0.08));
    }
    return out;
}

// Snare: the shell's drum modes (a tuned membrane, bent up a little at the strike), the wires'
// band of noise, and the stick's tick. Quiet hits (ghost notes) are shorter and darker, as a
// lightly played snare is; the room around it is added by the break.
constexpr double kSnareTuneHz = 185.0; // F#3
constexpr std::array<double, 5> kShellRatios { 1.0, 1.59, 2.14, 2.3, 2.65 };
constexpr std::array<double, 5> kShellLevels { 1.0, 0.55, 0.32, 0.28, 0.16 };
constexpr std::array<double, 5> kShellDecays { 0.11, 0.065, 0.05, 0.045, 0.035 };

Stereo snareDrum (double velocity, Random& rng)
{
    const bool ghost = velocity < 0.45;
    const int length = secondsToFrames (ghost ? 0.25 : 0.45);
    const double tune = kSnareTuneHz * rng.between (0.985, 1.015);
    const double wireDecay = (ghost ? 0.05 : 0.085) * rng.between (0.9, 1.1);
    const double wireTop = ghost ? 5200.0 : 9500.0;
    const double shellLevel = ghost ? 0.5 : 0.75;

    std::array<Oscillator, kShellRatios.size()> modes;
    for (auto& m : modes)
        m = Oscillator (0.1 * rng.uniform());
    Biquad lowCutLeft = Biquad::highpass (ghost ? 1100.0 : 1500.0, 0.7), lowCutRight = Biquad::highpass (ghost ? 1100.0 : 1500.0, 0.7);
    OnePole topLeft (wireTop), topRight (wireTop);
    Biquad stickBand = Biquad::bandpass (5200.0, 1.0);

    Stereo out (length);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / kSampleRate;
        const double bend = 1.0 + 0.12 * std::exp (-t / 0.008);
        double shell = 0.0;
        for (size_t m = 0; m < modes.size(); ++m)
            shell += kShellLevels[m] * modes[m].sine (tune * kShellRatios[m] * bend) * std::exp (-t / kShellDecays[m]);

        // Mostly shared noise with a little independent noise per side for width.
        const double common = rng.bipolar(), spread = rng.bipolar();
        const double wireEnv = std::exp (-t / wireDecay) * (1.0 + 1.5 * std::exp (-t / 0.006));
        const double wiresLeft = topLeft.lowpass (lowCutLeft.process (common + 0.3 * spread));
        const double wiresRight = topRight.lowpass (lowCutRight.process (common - 0.3 * spread));
        const double stick = 1.5 * stickBand.process (rng.bipolar()) * std::exp (-t / 0.0015);

        const double strike = std::min (1.0, t / 0.0004);
        const double fade = tailFade (i, length, secondsToFrames (0.05));
        const double centre = strike * shellLevel * shell + stick;
        out.left[(size_t) i] = velocity * fade * std::tanh (centre + 1.1 * wireEnv * wiresLeft);
        out.right[(size_t) i] = velocity * fade * std::tanh (centre + 1.1 * wireEnv * wiresRight);
    }
    return out;
}

// Hi-hat: clusters of close, inharmonic partials (the ringing metal of the two cymbals, whose
// neighbours beat against each other), the stick's chick and a little sizzle on top.
constexpr std::array<double, 6> kHatClusterHz { 3150.0, 4730.0, 6420.0, 8190.0, 10150.0, 12600.0 };
constexpr std::array<double, 6> kHatClusterLevels { 0.3, 0.55, 1.0, 0.9, 0.7, 0.45 };
constexpr std::array<double, 4> kHatClusterSpread { -0.031, -0.012, 0.009, 0.027 };
constexpr double kHatSizzleLevel = 0.12;
constexpr double kHatChickLevel = 3.0; // the stick's tick: short, but the hat's sharpest edge

struct HatSettings
{
    double velocity = 1.0;
    double decay = 0.03; // seconds; about 0.25 for an open hat
    int maxFrames = 0;   // choked here (the next hat), 0 = rings out
    double brightness = 1.0;
};

Stereo hiHat (const HatSettings& hat, Random& rng)
{
    int length = secondsToFrames (std::min (0.9, hat.decay * 7.0));
    const bool choked = hat.maxFrames > 0 && hat.maxFrames < length;
    if (choked)
        length = hat.maxFrames;

    struct Partial
    {
        Oscillator osc;
        double hz, level, decay, pan;
    };
    std::vector<Partial> partials;
    for (size_t c = 0; c < kHatClusterHz.size(); ++c)
        for (double spread : kHatClusterSpread)
        {
            const double hz = kHatClusterHz[c] * hat.brightness * (1.0 + spread + rng.between (-0.004, 0.004));
            const double decay = hat.decay * std::sqrt (6500.0 / hz) * rng.between (0.8, 1.2);
            partials.push_back ({ Oscillator (rng.uniform()), hz, kHatClusterLevels[c] * rng.between (0.7, 1.0), decay,
                                  rng.between (-0.5, 0.5) });
        }

    Biquad chickBand = Biquad::bandpass (7500.0 * hat.brightness, 1.2);
    Biquad sizzleLeft = Biquad::highpass (9000.0, 0.7), sizzleRight = Biquad::highpass (9000.0, 0.7);
    const int chokeFrames = secondsToFrames (0.006);

    Stereo out (length);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / kSampleRate;
        double left = 0.0, right = 0.0;
        for (auto& p : partials)
        {
            const double x = p.level * p.osc.sine (p.hz) * std::exp (-t / p.decay);
            left += x * (1.0 - p.pan);
            right += x * (1.0 + p.pan);
        }
        const double chick = kHatChickLevel * chickBand.process (rng.bipolar()) * std::exp (-t / 0.0012);
        const double sizzleEnv = kHatSizzleLevel * std::exp (-t / hat.decay);
        const double common = rng.bipolar();
        const double fade = choked ? tailFade (i, length, chokeFrames) : tailFade (i, length, secondsToFrames (0.02));
        const double gain = hat.velocity * std::min (1.0, t / 0.0003) * fade;
        out.left[(size_t) i] = gain * (0.16 * left + chick + sizzleEnv * sizzleLeft.process (common + 0.3 * rng.bipolar()));
        out.right[(size_t) i] = gain * (0.16 * right + chick + sizzleEnv * sizzleRight.process (common + 0.3 * rng.bipolar()));
    }
    return out;
}

//==============================================================================
// "break": two bars of a funky stereo drum break.

// One character per sixteenth.
//   kick:  'x' full, 'k' softer
//   snare: 'X' backbeat, 's' medium, 'g' ghost note
//   hats:  'x' accented closed, 'h' soft closed, 'o' open (choked by the next hat)
struct BreakBar
{
    const char* kick;
    const char* snare;
    const char* hats;
};

constexpr BreakBar kBreakBars[2] = {
    // 1 e & a 2 e & a 3 e & a 4 e & a
    { "x......x..x.....",
      "....X..g.g..X..g",
      "x.xhx.xhx.xhx.oh" },
    { "x.k.......x..k..",
      "....X..g.g..X.gs",
      "x.xhx.ohx.xhx.x." },
};

constexpr int kStepsPerBar = 16;
constexpr double kBreakHatPan = 0.3;     // hats sit a little right
constexpr double kBreakGhostPan = -0.18; // ghost notes a touch left
constexpr double kBreakRoomLevel = 0.22;
constexpr double kBreakGlue = 0.8;       // drive of the bus saturation

// The hits' life: each lands a little off the grid, all within 3 ms of it (so slicing on the
// grid or at the hits still cuts cleanly). The backbeat sits behind the beat, ghost notes and
// the hats' off-beats lean late, the kick is on it.
double nudgeMs (char voice, int step, Random& rng)
{
    switch (voice)
    {
        case 'X': return rng.between (0.8, 2.2);
        case 'g':
        case 's': return rng.between (-1.2, 2.5);
        case 'x':
        case 'k': return rng.between (-0.4, 0.4);
        default: return step % 2 == 1 ? rng.between (0.6, 2.4) : rng.between (-0.6, 0.8); // hats
    }
}

int hitFrame (int step, double ms)
{
    return std::max (0, stepFrame (step) + (int) std::lround (ms * 0.001 * kSampleRate));
}

// The foot closes a ringing hat just before the stick's next stroke.
int chokeFrame (int nextStep)
{
    return stepFrame (nextStep) - secondsToFrames (0.003);
}

double breakHatAccent (char kind, int step)
{
    if (kind == 'h')
        return 0.32;
    if (kind == 'o')
        return 0.75;
    return step % 4 == 0 ? 0.95 : 0.72;
}

Stereo makeBreak()
{
    Random rng (0x6272656b32303235ULL);
    Stereo dry (kBreakFrames), send (kBreakFrames);

    std::vector<int> hatSteps;
    for (int bar = 0; bar < 2; ++bar)
        for (int s = 0; s < kStepsPerBar; ++s)
            if (kBreakBars[bar].hats[s] != '.')
                hatSteps.push_back (bar * kStepsPerBar + s);

    for (int bar = 0; bar < 2; ++bar)
    {
        for (int s = 0; s < kStepsPerBar; ++s)
        {
            const int step = bar * kStepsPerBar + s;

            const char kick = kBreakBars[bar].kick[s];
            if (kick != '.')
            {
                const double velocity = (kick == 'x' ? 1.0 : 0.7) * rng.between (0.92, 1.0);
                const auto sound = kickDrum (velocity, rng);
                const int at = hitFrame (step, nudgeMs (kick, s, rng));
                addMono (dry, at, sound, 0.0);
                addMono (send, at, sound, 0.0, 0.12);
            }

            const char snare = kBreakBars[bar].snare[s];
            if (snare != '.')
            {
                double velocity = snare == 'X' ? 0.92 : (snare == 's' ? 0.6 : 0.28);
                velocity *= rng.between (0.86, 1.0);
                const double pan = snare == 'g' ? kBreakGhostPan : 0.03;
                const auto sound = snareDrum (velocity, rng);
                const int at = hitFrame (step, nudgeMs (snare, s, rng));
                addStereo (dry, at, sound, pan);
                addStereo (send, at, sound, pan, snare == 'X' ? 1.0 : 0.6);
            }

            const char hat = kBreakBars[bar].hats[s];
            if (hat != '.')
            {
                HatSettings settings;
                settings.velocity = breakHatAccent (hat, s) * rng.between (0.85, 1.0);
                settings.decay = hat == 'o' ? 0.16 : rng.between (0.022, 0.034);
                settings.brightness = rng.between (0.96, 1.04);

                const int at = hitFrame (step, nudgeMs (hat, s, rng));
                const auto next = std::upper_bound (hatSteps.begin(), hatSteps.end(), step);
                settings.maxFrames = next != hatSteps.end() ? chokeFrame (*next) - at : kBreakFrames - at;

                const double pan = kBreakHatPan + (s % 2 == 0 ? -0.05 : 0.08);
                const auto sound = hiHat (settings, rng);
                addStereo (dry, at, sound, pan);
                addStereo (send, at, sound, pan, 0.15);
            }
        }
    }

    // A small, bright room around the kit, then a touch of bus saturation to glue it.
    Space room (0.5, 0.26, 6500.0, 0.004);
    for (int i = 0; i < kBreakFrames; ++i)
    {
        double l = 0.0, r = 0.0;
        room.process (send.left[(size_t) i], send.right[(size_t) i], l, r);
        dry.left[(size_t) i] = std::tanh (kBreakGlue * (dry.left[(size_t) i] + kBreakRoomLevel * l)) / kBreakGlue;
        dry.right[(size_t) i] = std::tanh (kBreakGlue * (dry.right[(size_t) i] + kBreakRoomLevel * r)) / kBreakGlue;
    }
    return dry;
}

//==============================================================================
// "pulse": one bar of off-beat bass in C.

struct BassNote
{
    int step;
    int note;
    double accent;
};

// C2, C2, G1, B-flat 1 on the "and" of each beat.
constexpr BassNote kPulseNotes[] = {
    { 2, 36, 1.0 },
    { 6, 36, 0.7 },
    { 10, 31, 0.95 },
    { 14, 34, 0.8 },
};

constexpr double kPulseGate = 0.17;         // seconds held before the release
constexpr double kPulseRelease = 0.035;
constexpr double kPulseSideLevel = 0.22;    // stereo detuned layer, upper harmonics only

Stereo bassNote (const BassNote& n, Random& rng)
{
    const double hz = midiToHz (n.note);
    const int gateFrames = secondsToFrames (kPulseGate);
    const int length = gateFrames + secondsToFrames (kPulseRelease);
    const double envAmount = 2600.0 * n.accent * rng.between (0.92, 1.0);
    const double envDecay = 0.055 + 0.03 * n.accent;

    Oscillator saw, square, sub, sideUp (rng.uniform()), sideDown (rng.uniform());
    Svf filter, sideFilter;
    Biquad sideLowCut = Biquad::highpass (420.0, 0.7);
    const double upRatio = centsToRatio (8.0), downRatio = centsToRatio (-8.0);

    Stereo out (length);
    for (int i = 0; i < length; ++i)
    {
        const double t = i / kSampleRate;
        const double cutoff = 70.0 + 1.4 * hz + envAmount * std::exp (-t / envDecay);
        filter.tune (cutoff, 2.6);
        sideFilter.tune (cutoff * 1.3, 0.8);

        const double attack = std::min (1.0, t / 0.0025);
        const double release = i < gateFrames ? 1.0 : smoothStep (1.0 - (double) (i - gateFrames) / (length - gateFrames));
        const double amp = attack * release * (0.45 + 0.55 * std::exp (-t / 0.12));

        const double raw = 0.55 * saw.saw (hz) + 0.4 * square.pulse (hz, 0.5);
        const double mono = std::tanh (1.5 * (filter.lowpass (raw) + 0.55 * sub.sine (hz)) * amp);
        const double side = sideFilter.lowpass (sideLowCut.process (0.5 * (sideUp.saw (hz * upRatio) - sideDown.saw (hz * downRatio))));

        out.left[(size_t) i] = mono + kPulseSideLevel * amp * side;
        out.right[(size_t) i] = mono - kPulseSideLevel * amp * side;
    }
    return out;
}

Stereo makePulse()
{
    Random rng (0x70756c7365313234ULL);
    Stereo out (kPulseFrames);
    for (const auto& n : kPulseNotes)
        addStereo (out, stepFrame (n.step), bassNote (n, rng), 0.0);
    return out;
}

//==============================================================================
// "hats": one bar of bright sixteenth hats, alternating slightly left and right.

// 'x' closed, 'h' half open, 'o' open; the open ones are choked by the next hat.
constexpr const char* kHatsKinds = "xxoxxxhxxxoxxxo.";
constexpr double kHatsLevels[kStepsPerBar] = { 0.8, 0.38, 0.95, 0.5, 0.75, 0.4, 1.0, 0.45,
                                               0.8, 0.38, 0.95, 0.5, 0.75, 0.45, 1.0, 0.0 };
constexpr double kHatsPanSwing = 0.22;

Stereo makeHats()
{
    Random rng (0x6861747332303235ULL);
    Stereo out (kHatsFrames);
    for (int s = 0; s < kStepsPerBar; ++s)
    {
        const char kind = kHatsKinds[s];
        if (kind == '.')
            continue;

        int next = s + 1;
        while (next < kStepsPerBar && kHatsKinds[next] == '.')
            ++next;
        const int at = hitFrame (s, nudgeMs ('h', s, rng));

        HatSettings settings;
        settings.velocity = kHatsLevels[s] * rng.between (0.88, 1.0);
        settings.decay = kind == 'o' ? 0.2 : (kind == 'h' ? 0.08 : rng.between (0.022, 0.036));
        settings.brightness = 1.06 * rng.between (0.97, 1.03);
        settings.maxFrames = next < kStepsPerBar ? chokeFrame (next) - at : kHatsFrames - at;

        // Left-right on every sixteenth, flipped on every beat so the accents alternate as well.
        const bool leftSide = (s % 2 == 0) == ((s / 4) % 2 == 0);
        const double pan = (leftSide ? -kHatsPanSwing : kHatsPanSwing) + 0.04 * rng.bipolar();
        addStereo (out, at, hiHat (settings, rng), pan);
    }
    return out;
}

//==============================================================================
// "stab": one dry C minor 9 chord stab: the kits add the echo and the space. It sounds for most
// of its 1.8 s, so that a grain cloud frozen anywhere in its first half still has a chord to
// play: a quick bloom at the strike, then a long, even fall.

constexpr std::array<int, 6> kStabNotes { 48, 55, 58, 63, 67, 74 }; // C3 G3 Bb3 Eb4 G4 D5
constexpr double kStabDetuneCents = 9.0;
constexpr double kStabStrikeLevel = 0.7;    // the bloom of the first ~50 ms above the body
constexpr double kStabFallPower = 1.2;      // body level (1 - t / length)^power
constexpr double kStabFadeSeconds = 0.12;

Stereo makeStab()
{
    Random rng (0x7374616233303235ULL);

    struct StabVoice
    {
        Oscillator osc;
        double hz;
        double pan;
        bool pulse;
    };

    std::vector<StabVoice> voices;
    for (size_t n = 0; n < kStabNotes.size(); ++n)
    {
        const double hz = midiToHz (kStabNotes[n]);
        const double notePan = (n % 2 == 0 ? -0.25 : 0.25) * (0.6 + 0.1 * (double) n);
        voices.push_back ({ Oscillator (rng.uniform()), hz * centsToRatio (-kStabDetuneCents * rng.between (0.7, 1.0)), notePan - 0.45, false });
        voices.push_back ({ Oscillator (rng.uniform()), hz * centsToRatio (kStabDetuneCents * rng.between (0.7, 1.0)), notePan + 0.45, false });
        voices.push_back ({ Oscillator (rng.uniform()), hz, notePan, true });
    }

    const double length = kStabFrames / kSampleRate;
    Stereo out (kStabFrames);
    Svf filterLeft, filterRight;
    for (int i = 0; i < kStabFrames; ++i)
    {
        const double t = i / kSampleRate;
        double l = 0.0, r = 0.0;
        for (auto& v : voices)
        {
            const double x = v.pulse ? 0.7 * v.osc.pulse (v.hz, 0.36) : v.osc.saw (v.hz);
            const auto g = panGains (v.pan);
            l += g.left * x;
            r += g.right * x;
        }

        // The filter snaps shut from bright to warm, then keeps closing slowly with the level.
        const double cutoff = 650.0 + 3600.0 * std::exp (-t / 0.09) + 1100.0 * std::exp (-t / 0.7);
        filterLeft.tune (cutoff, 1.5);
        filterRight.tune (cutoff, 1.5);
        const double body = std::pow (std::max (0.0, 1.0 - t / length), kStabFallPower);
        const double amp = std::min (1.0, t / 0.004) * (kStabStrikeLevel * std::exp (-t / 0.05) + body);
        out.left[(size_t) i] = amp * std::tanh (0.8 * filterLeft.lowpass (l));
        out.right[(size_t) i] = amp * std::tanh (0.8 * filterRight.lowpass (r));
    }

    const int fade = secondsToFrames (kStabFadeSeconds);
    for (int i = kStabFrames - fade; i < kStabFrames; ++i)
    {
        const double g = tailFade (i, kStabFrames, fade);
        out.left[(size_t) i] *= g;
        out.right[(size_t) i] *= g;
    }
    return out;
}

//==============================================================================
// "texture": four bars of slowly moving pad in C minor, with air and a wide hall.
//
// Every movement (chord changes, filter and pan drift, the air's swell) is periodic over the loop,
// the sound is rendered for one extra loop first so the filters and the hall are settled, and the
// sound just past the end is crossfaded into the start: the loop point is seamless.

struct PadChord
{
    std::array<int, 5> notes;
    int root; // soft sub an octave or two below
};

constexpr PadChord kPadChords[4] = {
    { { 48, 55, 58, 62, 63 }, 36 }, // C minor 9
    { { 44, 51, 55, 58, 60 }, 32 }, // A-flat major 9
    { { 41, 51, 55, 56, 60 }, 29 }, // F minor 9
    { { 46, 55, 60, 62, 65 }, 34 }, // B-flat 6/9
};

constexpr double kPadChordFadeSeconds = 1.3; // each chord change is a crossfade this long
constexpr double kPadSubLevel = 0.35;
constexpr double kPadCutoffHz = 2000.0; // centre of the slow filter sweep
constexpr double kPadResonance = 1.1;
constexpr double kPadAirLevel = 1.4;     // breath: a band of noise from 3.5 to 12 kHz
constexpr double kPadGlassLevel = 0.07; // glass: each note's 8th and 12th harmonic as sines
constexpr std::array<double, 2> kPadGlassHarmonics { 8.0, 12.0 };
constexpr double kPadMonoBelowHz = 180.0;
constexpr double kPadSpaceLevel = 0.5;
constexpr double kPadLoopFadeSeconds = 0.6;

// How much of chord `chord` sounds at `frame`, periodic over the loop. The weights of the four
// chords always add up to one.
double padChordWeight (int chord, double frame)
{
    const double loop = kTextureFrames;
    const double bar = loop / 4.0;
    const double halfFade = 0.5 * kPadChordFadeSeconds * kSampleRate;
    double x = std::fmod (frame - chord * bar, loop);
    if (x < -halfFade)
        x += loop;
    if (x >= loop - halfFade)
        x -= loop;
    const double in = smoothStep ((x + halfFade) / (2.0 * halfFade));
    const double out = smoothStep ((x - bar + halfFade) / (2.0 * halfFade));
    return in * (1.0 - out);
}

// A sine that repeats `cycles` times over the loop.
double loopLfo (double frame, int cycles, double phase)
{
    return std::sin (kTwoPi * cycles * frame / kTextureFrames + phase);
}

Stereo makeTexture()
{
    Random rng (0x7465787475726534ULL);

    struct PadNote
    {
        int note;
        bool sub;
        double hz;
        std::array<bool, 4> inChord;
        std::array<Oscillator, 3> oscs;
        std::array<double, 3> cents;
        double panPhase;
        int panCycles;
        std::array<Oscillator, 2> glass;
    };

    std::vector<PadNote> notes;
    auto addNote = [&] (int note, bool sub)
    {
        for (const auto& existing : notes)
            if (existing.note == note && existing.sub == sub)
                return;
        PadNote p { note, sub, midiToHz (note), {}, {}, {}, kTwoPi * rng.uniform(), 1 + (int) (rng.uniform() * 2.0), {} };
        for (size_t c = 0; c < 4; ++c)
        {
            const auto& chord = kPadChords[c];
            p.inChord[c] = sub ? chord.root == note
                               : std::find (chord.notes.begin(), chord.notes.end(), note) != chord.notes.end();
        }
        const std::array<double, 3> spread { -11.0, 1.5, 10.0 };
        for (size_t o = 0; o < 3; ++o)
        {
            p.oscs[o] = Oscillator (rng.uniform());
            p.cents[o] = spread[o] + rng.between (-2.0, 2.0);
        }
        notes.push_back (p);
    };
    for (const auto& c : kPadChords)
    {
        for (int n : c.notes)
            addNote (n, false);
        addNote (c.root, true);
    }

    const int preRoll = kTextureFrames;
    const int crossfade = secondsToFrames (kPadLoopFadeSeconds);
    const int total = preRoll + kTextureFrames + crossfade;

    Svf filterLeft, filterRight;
    Biquad airLeft = Biquad::highpass (3500.0, 0.7), airRight = Biquad::highpass (3500.0, 0.7);
    OnePole airSoftLeft (12000.0), airSoftRight (12000.0);
    Space hall (2.3, 3.4, 4200.0, 0.02);
    Biquad sideLowCut = Biquad::highpass (kPadMonoBelowHz, 0.7);

    Stereo rendered (total);
    for (int i = 0; i < total; ++i)
    {
        const double frame = i - preRoll; // time within the loop, negative during the pre-roll
        double weights[4];
        for (int c = 0; c < 4; ++c)
            weights[c] = padChordWeight (c, frame);

        double l = 0.0, r = 0.0, subSum = 0.0, glassLeft = 0.0, glassRight = 0.0;
        for (auto& p : notes)
        {
            double level = 0.0;
            for (size_t c = 0; c < 4; ++c)
                if (p.inChord[c])
                    level += weights[c];

            const double hz = p.hz;
            if (level <= 0.0)
            {
                // keep the phases running so a note comes back where it would have been
                for (auto& osc : p.oscs)
                    osc.saw (hz);
                for (size_t g = 0; g < p.glass.size(); ++g)
                    p.glass[g].sine (hz * kPadGlassHarmonics[g]);
                continue;
            }

            if (p.sub)
            {
                subSum += level * p.oscs[0].sine (hz);
                continue;
            }

            const double drift = 2.5 * loopLfo (frame, 3, p.panPhase);
            const double pan = 0.35 * loopLfo (frame, p.panCycles, p.panPhase);
            const double noteLevel = level / (1.0 + (p.note - 44) / 30.0);
            const double sawLeft = p.oscs[0].saw (hz * centsToRatio (p.cents[0] + drift));
            const double sawMid = p.oscs[1].saw (hz * centsToRatio (p.cents[1] - drift));
            const double sawRight = p.oscs[2].saw (hz * centsToRatio (p.cents[2] + 0.5 * drift));
            l += noteLevel * ((1.0 - pan) * (sawLeft + 0.35 * sawRight) + 0.7 * sawMid);
            r += noteLevel * ((1.0 + pan) * (sawRight + 0.35 * sawLeft) + 0.7 * sawMid);

            // The glass shimmers slowly and sits on the other side of the note.
            const double shimmer = 0.5 + 0.5 * loopLfo (frame, 2 + p.panCycles, p.panPhase + 1.3);
            const double glass = level * kPadGlassLevel * shimmer
                               * (p.glass[0].sine (hz * kPadGlassHarmonics[0]) + 0.7 * p.glass[1].sine (hz * kPadGlassHarmonics[1]));
            glassLeft += (1.0 + pan) * glass;
            glassRight += (1.0 - pan) * glass;
        }

        const double cutoffLeft = kPadCutoffHz * std::pow (2.0, 0.9 * loopLfo (frame, 1, 0.0) + 0.3 * loopLfo (frame, 4, 1.1));
        const double cutoffRight = kPadCutoffHz * std::pow (2.0, 0.9 * loopLfo (frame, 1, 0.7) + 0.3 * loopLfo (frame, 4, 2.3));
        filterLeft.tune (cutoffLeft, kPadResonance);
        filterRight.tune (cutoffRight, kPadResonance);

        const double air = kPadAirLevel * (0.7 + 0.3 * loopLfo (frame, 2, 0.4));
        const double padLeft = filterLeft.lowpass (l) + kPadSubLevel * subSum + glassLeft
                             + air * airSoftLeft.lowpass (airLeft.process (rng.bipolar()));
        const double padRight = filterRight.lowpass (r) + kPadSubLevel * subSum + glassRight
                              + air * airSoftRight.lowpass (airRight.process (rng.bipolar()));

        double wetL = 0.0, wetR = 0.0;
        hall.process (padLeft, padRight, wetL, wetR);

        // Wide on top, mono in the lows.
        const double mid = 0.5 * (padLeft + kPadSpaceLevel * wetL + padRight + kPadSpaceLevel * wetR);
        const double side = sideLowCut.process (0.5 * (padLeft + kPadSpaceLevel * wetL - padRight - kPadSpaceLevel * wetR));
        rendered.left[(size_t) i] = mid + side;
        rendered.right[(size_t) i] = mid - side;
    }

    // Equal-power crossfade of what follows the loop end into its start.
    Stereo out (kTextureFrames);
    for (int i = 0; i < kTextureFrames; ++i)
    {
        double l = rendered.left[(size_t) (preRoll + i)];
        double r = rendered.right[(size_t) (preRoll + i)];
        if (i < crossfade)
        {
            const double u = 0.5 * kPi * (double) i / crossfade;
            l = l * std::sin (u) + rendered.left[(size_t) (preRoll + kTextureFrames + i)] * std::cos (u);
            r = r * std::sin (u) + rendered.right[(size_t) (preRoll + kTextureFrames + i)] * std::cos (u);
        }
        out.left[(size_t) i] = l;
        out.right[(size_t) i] = r;
    }
    return out;
}

//==============================================================================
// Finishing and writing

// Removes any DC left by the drums' drive and fades the last few milliseconds, so that the loop
// restarts without a click.
void finishLoop (Stereo& audio, double fadeSeconds)
{
    OnePole dcLeft (10.0), dcRight (10.0);
    const int fade = secondsToFrames (fadeSeconds);
    for (int i = 0; i < audio.frames(); ++i)
    {
        const double g = tailFade (i, audio.frames(), fade);
        audio.left[(size_t) i] = g * dcLeft.highpass (audio.left[(size_t) i]);
        audio.right[(size_t) i] = g * dcRight.highpass (audio.right[(size_t) i]);
    }
}

// Peak-normalises to half of full scale and keeps the waveform between the samples below that
// too (the true peak, 4x oversampled): wherever it would overshoot, the gain dips just enough,
// smoothly over a millisecond either side, and the whole is normalised again, until nothing
// overshoots. Only the few loudest moments of bright sounds are touched.
void normalise (Stereo& audio)
{
    constexpr double kTarget = kTargetPeak / 32768.0;
    constexpr int kRadius = 44; // frames, about 1 ms
    constexpr int kMaxPasses = 30;
    const cv::truepeak::Interpolator interpolator;
    const int n = audio.frames();
    std::vector<double> need ((size_t) n), lowest ((size_t) n);

    for (int pass = 0; pass < kMaxPasses; ++pass)
    {
        double peak = 0.0;
        for (int i = 0; i < n; ++i)
            peak = std::max ({ peak, std::abs (audio.left[(size_t) i]), std::abs (audio.right[(size_t) i]) });
        if (peak <= 0.0)
            return;
        for (auto* channel : { &audio.left, &audio.right })
            for (auto& x : *channel)
                x *= kTarget / peak;

        bool overshoots = false;
        for (int i = 0; i < n; ++i)
        {
            const double top = std::max (interpolator.around (audio.left.data(), n, i),
                                         interpolator.around (audio.right.data(), n, i));
            need[(size_t) i] = top > kTarget ? kTarget / top : 1.0;
            overshoots = overshoots || top > kTarget * (1.0 + 1e-6);
        }
        if (! overshoots)
            return;

        // The lowest need within the radius, then its average over the radius: a smooth gain
        // that is never above the need anywhere.
        for (int i = 0; i < n; ++i)
        {
            double m = 1.0;
            for (int j = std::max (0, i - kRadius); j <= std::min (n - 1, i + kRadius); ++j)
                m = std::min (m, need[(size_t) j]);
            lowest[(size_t) i] = m;
        }
        for (int i = 0; i < n; ++i)
        {
            double sum = 0.0;
            for (int j = i - kRadius; j <= i + kRadius; ++j)
                sum += lowest[(size_t) std::clamp (j, 0, n - 1)];
            const double gain = sum / (2 * kRadius + 1);
            audio.left[(size_t) i] *= gain;
            audio.right[(size_t) i] *= gain;
        }
    }
}

void put16 (std::vector<unsigned char>& bytes, std::uint32_t v)
{
    bytes.push_back ((unsigned char) (v & 0xff));
    bytes.push_back ((unsigned char) ((v >> 8) & 0xff));
}

void put32 (std::vector<unsigned char>& bytes, std::uint32_t v)
{
    put16 (bytes, v & 0xffff);
    put16 (bytes, v >> 16);
}

void putTag (std::vector<unsigned char>& bytes, const char* tag)
{
    bytes.insert (bytes.end(), tag, tag + 4);
}

// Peak-normalises to half of full scale and writes 16-bit stereo PCM with the 44-byte header.
// Returns the peak sample value written, or -1 on failure.
int writeWav (const std::string& path, const Stereo& audio)
{
    double peak = 0.0;
    for (int i = 0; i < audio.frames(); ++i)
        peak = std::max ({ peak, std::abs (audio.left[(size_t) i]), std::abs (audio.right[(size_t) i]) });
    const double gain = peak > 0.0 ? kTargetPeak / peak : 0.0;

    const auto frames = (std::uint32_t) audio.frames();
    const std::uint32_t dataBytes = frames * 4u;
    std::vector<unsigned char> bytes;
    bytes.reserve (44u + dataBytes);
    putTag (bytes, "RIFF");
    put32 (bytes, 36u + dataBytes);
    putTag (bytes, "WAVE");
    putTag (bytes, "fmt ");
    put32 (bytes, 16u);     // chunk size
    put16 (bytes, 1u);      // PCM
    put16 (bytes, 2u);      // channels
    put32 (bytes, 44100u);  // frames per second
    put32 (bytes, 176400u); // bytes per second
    put16 (bytes, 4u);      // bytes per frame
    put16 (bytes, 16u);     // bits per sample
    putTag (bytes, "data");
    put32 (bytes, dataBytes);

    int written = 0;
    for (int i = 0; i < audio.frames(); ++i)
    {
        for (const auto* channel : { &audio.left, &audio.right })
        {
            const long v = std::clamp (std::lround ((*channel)[(size_t) i] * gain), -32768L, 32767L);
            written = std::max (written, (int) std::labs (v));
            put16 (bytes, (std::uint32_t) (std::uint16_t) (std::int16_t) v);
        }
    }

    std::FILE* file = std::fopen (path.c_str(), "wb");
    if (file == nullptr)
        return -1;
    const bool ok = std::fwrite (bytes.data(), 1, bytes.size(), file) == bytes.size();
    return (std::fclose (file) == 0 && ok) ? written : -1;
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }

    std::string folder = argv[1];
    if (! folder.empty() && folder.back() != '/')
        folder += '/';

    struct Job
    {
        const char* fileName;
        Stereo (*make)();
        double fadeSeconds; // 0 for a loop that is already seamless
    };

    const Job jobs[] = {
        { "break.wav", makeBreak, 0.008 },
        { "pulse.wav", makePulse, 0.006 },
        { "hats.wav", makeHats, 0.006 },
        { "stab.wav", makeStab, 0.01 },
        { "texture.wav", makeTexture, 0.0 },
    };

    for (const auto& job : jobs)
    {
        Stereo audio = job.make();
        if (job.fadeSeconds > 0.0)
            finishLoop (audio, job.fadeSeconds);
        normalise (audio);

        const std::string path = folder + job.fileName;
        const int peak = writeWav (path, audio);
        if (peak < 0)
        {
            std::fprintf (stderr, "could not write %s\n", path.c_str());
            return 1;
        }
        std::printf ("%-12s %7d frames  peak %5d (%.2f dBFS)\n", job.fileName, audio.frames(), peak,
                     20.0 * std::log10 (peak / 32768.0));
    }
    return 0;
}
