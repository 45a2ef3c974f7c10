#pragma once

// What a listener notices in a render, for the benchmarks and tests that check how it sounds:
// where its onsets fall and how its level moves; and a held chord to play them. Plain C++.
#include <algorithm>
#include <cmath>
#include <vector>

namespace cv::listening
{

// The onset times in seconds of the n samples of x at `rate` samples per second: moments where
// the sound's edge (its level after a first difference, which weighs the highs that carry every
// attack) jumps at least 9 dB above where it was 10 ms before, within 45 dB of the loudest
// moment, and at least 15 ms after the last onset. A drum hit played twice, even 20 ms apart,
// counts twice; the slow ripple of a stretched tail does not count.
inline std::vector<double> onsets (const float* x, int n, double rate)
{
    const int hop = std::max ((int) (0.0025 * rate), 1), back = 4, refractory = 6;
    std::vector<double> db;
    for (int start = 1; start + hop <= n; start += hop)
    {
        double sum = 0.0;
        for (int i = start; i < start + hop; ++i)
            sum += (double) (x[i] - x[i - 1]) * (x[i] - x[i - 1]);
        db.push_back (10.0 * std::log10 (sum / hop + 1e-30));
    }
    std::vector<double> times;
    if (db.empty())
        return times;
    const double floor = *std::max_element (db.begin(), db.end()) - 45.0;
    int last = -refractory;
    for (int k = back; k < (int) db.size(); ++k)
        if (db[(size_t) k] > floor && db[(size_t) k] - db[(size_t) (k - back)] >= 9.0 && k - last >= refractory)
        {
            times.push_back ((1 + k * hop) / rate);
            last = k;
        }
    return times;
}

// RMS levels in dB of x[from, to) in consecutive windows of `window` samples.
inline std::vector<double> levels (const float* x, int from, int to, int window)
{
    std::vector<double> db;
    for (int start = from; start + window <= to; start += window)
    {
        double sum = 0.0;
        for (int i = start; i < start + window; ++i)
            sum += (double) x[i] * x[i];
        db.push_back (10.0 * std::log10 (sum / window + 1e-30));
    }
    return db;
}

// How far a list of levels swings, highest minus lowest, in dB.
inline double swing (const std::vector<double>& db)
{
    if (db.empty())
        return 0.0;
    const auto [lo, hi] = std::minmax_element (db.begin(), db.end());
    return *hi - *lo;
}

// A held chord at time t seconds: C4 E4 G4 B4 in equal temperament, sines of 0.15 each. Its
// tones have no common period, so no offset lines a stretch's heads up for all of them at once;
// they lie 62 Hz or more apart, so their beating averages out in 50 ms windows of its level.
inline double heldChord (double t)
{
    constexpr double kTwoPi = 6.28318530717958647692;
    double sum = 0.0;
    for (const int note : { 60, 64, 67, 71 })
        sum += std::sin (kTwoPi * 440.0 * std::exp2 ((note - 69) / 12.0) * t);
    return 0.15 * sum;
}

// The window over which a chord's level is read: long enough to average out its beating.
constexpr double kChordWindowSeconds = 0.05;

} // namespace cv::listening
