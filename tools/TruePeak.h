#pragma once

// The level between the samples. A converter draws a smooth curve through the samples, and
// that curve can rise above the largest sample: the "true peak" of loudness meters, measured
// here by upsampling four times through a windowed sinc. Plain C++ so that the sample
// generator, the measuring tool and the tests share it.
#include <algorithm>
#include <cmath>

namespace cv::truepeak
{

constexpr int kFactor = 4;     // points per sample period
constexpr int kHalfTaps = 24;  // input samples on either side of each point

struct Interpolator
{
    // taps[p - 1][j]: weight of sample i - kHalfTaps + 1 + j for the point p / kFactor past i.
    double taps[kFactor - 1][2 * kHalfTaps] {};

    Interpolator()
    {
        const double pi = 3.14159265358979323846;
        for (int p = 1; p < kFactor; ++p)
            for (int j = 0; j < 2 * kHalfTaps; ++j)
            {
                const double t = (j - kHalfTaps + 1) - (double) p / kFactor;
                const double sinc = std::sin (pi * t) / (pi * t);
                const double blackman = 0.42 + 0.5 * std::cos (pi * t / kHalfTaps) + 0.08 * std::cos (2.0 * pi * t / kHalfTaps);
                taps[p - 1][j] = sinc * blackman;
            }
    }

    // The largest magnitude at sample i and at the points between it and sample i + 1 of the
    // signal x of n samples (zero outside).
    template <typename Sample>
    double around (const Sample* x, int n, int i) const
    {
        double peak = std::abs ((double) x[i]);
        for (const auto& phase : taps)
        {
            double y = 0.0;
            const int first = i - kHalfTaps + 1;
            for (int j = std::max (0, -first); j < 2 * kHalfTaps && first + j < n; ++j)
                y += phase[j] * x[first + j];
            peak = std::max (peak, std::abs (y));
        }
        return peak;
    }

    template <typename Sample>
    double peak (const Sample* x, int n) const
    {
        double p = 0.0;
        for (int i = 0; i < n; ++i)
            p = std::max (p, around (x, n, i));
        return p;
    }
};

} // namespace cv::truepeak
