// The time-stretch (WARP): two read heads under the Hann window, half a window apart, each
// starting again when its window closes. Where it starts is chosen so that it goes on in phase
// with the other head, now at full weight:
//  - while the heads are within 60 ms of the anchor, it simply continues the other head (a
//    perfect match: a drum hit plays through as it was played);
//  - further away, of the starts near the anchor's reach, the one whose next milliseconds best
//    match what the other head is about to play (a small cross-correlation search, as WSOLA
//    does), so that held notes keep their level and pitched ones their pitch;
//  - in the segment's last window, where it ends exactly when the anchor gets there.
// Heads never read across an attack the anchor has not reached: segments run between the
// sample's attacks, and when the anchor passes one, both heads start afresh on it (Voice.cpp),
// so a hit plays once however slow the stretch.
#include "engine/Engine.h"
#include "engine/VoiceParts.h"

#include <algorithm>
#include <cmath>

namespace cv
{

using namespace voice;

namespace
{
constexpr double kDriftSeconds = 0.06;   // how far the heads may run from the anchor
constexpr double kSearchSeconds = 0.008; // how far from the edge of that a head may start
constexpr double kMatchSeconds = 0.01;   // how much of the waveform has to match
constexpr double kCoarseRate = 8000.0;   // frames per second of the first, rough pass
constexpr double kEdgeSeconds = 0.01;    // an attack this close to the window's edge is the edge
constexpr int kMinMatch = 32;            // frames; a shorter match is not worth a search

// Both channels summed at frame i; zero outside the sample.
float monoAt (const Channels& in, int i)
{
    if (i < 0 || i >= in.length)
        return 0.0f;
    return in.right == in.left ? in.left[i] : in.left[i] + in.right[i];
}

// Sum of `width` frames of the mono mix from frame i: one entry of the decimated signal.
float boxAt (const Channels& in, int i, int width)
{
    float sum = 0.0f;
    for (int k = 0; k < width; ++k)
        sum += monoAt (in, i + k);
    return sum;
}

// Four independent running sums, which the processor can work on side by side.
float dot (const float* a, const float* b, int n)
{
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < n; ++i)
        s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}

struct Match
{
    int offset = -1; // best candidate, -1 when nothing matched
    float score[3] {}; // scores of the candidates before, at and after it (for the refinement)
};

// Slides `pattern` (n entries) along `region` (count + n - 1 entries) and scores each of the
// `count` places by normalised cross-correlation.
Match slide (const float* pattern, const float* region, int n, int count)
{
    Match m;
    float energy = dot (region, region, n);
    float best = 0.0f, previous = 0.0f;
    for (int k = 0; k < count; ++k)
    {
        if (k > 0)
            energy = std::max (energy - region[k - 1] * region[k - 1] + region[k + n - 1] * region[k + n - 1], 0.0f);
        const float score = energy > 1e-12f ? dot (pattern, region + k, n) / std::sqrt (energy) : 0.0f;
        if (score > best)
        {
            best = score;
            m.offset = k;
            m.score[0] = previous;
            m.score[1] = score;
            m.score[2] = score; // until the next place says otherwise
        }
        else if (k == m.offset + 1)
        {
            m.score[2] = score;
        }
        previous = score;
    }
    return m;
}

// The peak of a parabola through three neighbouring scores, as an offset within +-0.5.
double parabolaPeak (const float* s)
{
    const double curve = (double) s[0] - 2.0 * s[1] + s[2];
    return curve < 0.0 ? std::clamp (0.5 * (s[0] - s[2]) / curve, -0.5, 0.5) : 0.0;
}

// Of the whole-frame starts lo .. hi, the one whose `length` frames best match the `length`
// frames from `from`, refined to a fraction of a frame into `best`; false when nothing matches
// (silence). A rough pass slides a decimated mono mix; a fine pass compares at full rate
// around its pick.
bool bestMatch (const Channels& in, int from, int lo, int hi, int length, int decimation, float* pattern, float* region,
                double& best)
{
    int centre = lo;
    if (decimation > 1)
    {
        const int n = std::max (length / decimation, 1);
        const int count = std::min ((hi - lo) / decimation + 1, kWarpCoarseMax);
        for (int j = 0; j < n; ++j)
            pattern[j] = boxAt (in, from + j * decimation, decimation);
        for (int k = 0; k < count + n - 1; ++k)
            region[k] = boxAt (in, lo + k * decimation, decimation);
        const auto rough = slide (pattern, region, n, count);
        if (rough.offset < 0)
            return false;
        centre = lo + rough.offset * decimation;
    }

    const int fineLo = std::max (lo, centre - decimation + 1), fineHi = std::min (hi, centre + decimation - 1);
    const int count = fineHi - fineLo + 1;
    for (int j = 0; j < length; ++j)
        pattern[j] = monoAt (in, from + j);
    for (int k = 0; k < count + length - 1; ++k)
        region[k] = monoAt (in, fineLo + k);
    const auto fine = slide (pattern, region, length, count);
    if (fine.offset < 0)
        return false;
    const bool inside = fine.offset > 0 && fine.offset < count - 1;
    best = fineLo + fine.offset + (inside ? parabolaPeak (fine.score) : 0.0);
    return true;
}
// Where a head should start, between two positions, to go on in phase with the other head.
struct Search
{
    Channels in;
    bool forward;
    double other;  // the other head, at full weight: what it reads next has to be matched
    double length; // frames of waveform to match, up to where the other head stops
    int decimation;
    float* pattern;
    float* region;

    // The best start from `from` to `to`, or `nominal` when nothing can be matched.
    double near (double nominal, double from, double to) const
    {
        const int frames = (int) length;
        if (frames < kMinMatch || to < from)
            return nominal;

        // Whole-frame lags from the other head keep its fraction; backwards the frames compared
        // are the `frames` frames before each place instead of after it.
        const double base = std::floor (other), fraction = other - base;
        const int back = forward ? 0 : frames - 1;
        const int first = (int) std::ceil (from - fraction), last = (int) std::floor (to - fraction);
        double start = 0.0;
        if (last < first
            || ! bestMatch (in, (int) base - back, first - back, last - back, frames, decimation, pattern, region, start))
            return nominal;
        return std::clamp (start + back + fraction, from, to);
    }
};
} // namespace

void Engine::alignWarpHeads (Voice& v, double at)
{
    // The segment: from the last attack at or before `at` to the first after it, where attacks
    // near the window's edges count as the edges themselves.
    const double edge = kEdgeSeconds * v.sample->sampleRate;
    const auto& attacks = v.sample->attacks;
    v.segStart = v.start;
    v.segEnd = v.end;
    const auto after = std::upper_bound (attacks.begin(), attacks.end(), (int32_t) std::floor (at));
    for (auto a = after; a != attacks.end() && *a < v.end - edge; ++a)
        if (*a > v.start + edge)
        {
            v.segEnd = *a;
            break;
        }
    for (auto a = after; a != attacks.begin();)
        if (*--a < v.end - edge && *a <= at)
        {
            if (*a > v.start + edge)
                v.segStart = *a;
            break;
        }

    v.headPos[0] = v.headPos[1] = at;
    v.headPhase[0] = 0.5f;
    v.headPhase[1] = 0.0f;
}

double Engine::warpJump (const Voice& v, int head, double anchor)
{
    const double rate = v.sample->sampleRate;
    const double reach = v.rate * warpWindow; // frames a head reads in one window
    const bool forward = v.dir > 0;
    const double other = v.headPos[1 - head];

    // The segment's last window: the heads read its end as it was played and reach the edge
    // just as the anchor does, so a hat choked before the next stroke stays choked and a tail
    // fades into the next hit as it did.
    const double remaining = (forward ? v.segEnd - anchor : anchor - v.segStart) / std::max ((double) v.warpRate, 1e-6);
    if (remaining <= warpWindow)
        return forward ? std::max (v.segEnd - remaining * v.rate, v.segStart)
                       : std::min (v.segStart + remaining * v.rate, v.segEnd - 0.001);

    // Elsewhere, starts whose whole window stays inside the segment.
    const double lo = forward ? v.segStart : v.segStart + reach;
    const double hi = forward ? v.segEnd - reach : v.segEnd - 0.001;
    if (hi < lo)
        return forward ? v.segStart : hi; // a segment shorter than a window: read from its edge

    const double drift = kDriftSeconds * rate;
    if (std::abs (other - anchor) <= drift && other >= lo && other <= hi)
        return other;

    // What the other head reads next, up to the segment's edge, is the waveform to match.
    const double ahead = forward ? v.segEnd - other : other - v.segStart;
    const Search search { Channels (*v.sample), forward, other,
                          std::min ({ kMatchSeconds * rate, 0.5 * reach, ahead, (double) kWarpMatchMax }),
                          std::clamp ((int) std::lround (rate / kCoarseRate), 1, 48), warpTemplate, warpRegion };
    const double nominal = std::clamp (std::clamp (other, anchor - drift, anchor + drift), lo, hi);
    const double radius = kSearchSeconds * rate;
    return search.near (nominal, std::max (lo, nominal - radius), std::min (hi, nominal + radius));
}

} // namespace cv
