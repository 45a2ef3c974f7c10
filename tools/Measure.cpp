// corvane-measure: what a mastering engineer would read off a render or a sample file.
//
//     corvane-measure [--png DIR] [--hits] FILE.wav...
//
// prints one line per file: length, sample peak, true peak (4x oversampled), integrated loudness
// (ITU-R BS.1770-4, gated), the share of the energy below 150 Hz, from 150 Hz to 2 kHz and
// above 2 kHz, the number of onsets Corvane's own analysis finds (and how many of them are sharp
// attacks), its tempo guess, how far the onsets lie from that tempo's sixteenth grid (--hits
// lists them) and whether the file plays as a loop there (a user file that does follows the
// song tempo). With --png it also draws each file's waveform and spectrogram into
// DIR/<name>.png, to look at what cannot be heard here.
#include "samples/Analysis.h"
#include "samples/Decode.h"
#include "tools/TruePeak.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{

constexpr double kPi = juce::MathConstants<double>::pi;

struct Audio
{
    juce::AudioBuffer<float> buffer;
    double rate = 0.0;
};

bool load (const juce::File& file, Audio& out)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->lengthInSamples <= 0)
        return false;
    out.rate = reader->sampleRate;
    out.buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    return reader->read (&out.buffer, 0, (int) reader->lengthInSamples, 0, true, true);
}

//==============================================================================
// Loudness, ITU-R BS.1770-4: K-weighting (a high shelf, then a high-pass), mean square over
// 400 ms blocks every 100 ms, an absolute gate at -70 LUFS and a relative one 10 LU below the
// mean of what passed the first.

struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;

    double process (double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// The two K-weighting stages for any rate, from their analogue prototypes (the coefficients
// the standard lists for 48 kHz come out of these).
std::pair<Biquad, Biquad> kWeighting (double rate)
{
    Biquad shelf, highPass;
    {
        const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
        const double k = std::tan (kPi * f0 / rate);
        const double vh = std::pow (10.0, gainDb / 20.0), vb = std::pow (vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        shelf.b0 = (vh + vb * k / q + k * k) / a0;
        shelf.b1 = 2.0 * (k * k - vh) / a0;
        shelf.b2 = (vh - vb * k / q + k * k) / a0;
        shelf.a1 = 2.0 * (k * k - 1.0) / a0;
        shelf.a2 = (1.0 - k / q + k * k) / a0;
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double k = std::tan (kPi * f0 / rate);
        const double a0 = 1.0 + k / q + k * k;
        highPass.b0 = 1.0;
        highPass.b1 = -2.0;
        highPass.b2 = 1.0;
        highPass.a1 = 2.0 * (k * k - 1.0) / a0;
        highPass.a2 = (1.0 - k / q + k * k) / a0;
    }
    return { shelf, highPass };
}

double integratedLoudness (const Audio& a)
{
    const int n = a.buffer.getNumSamples();
    std::vector<double> power ((size_t) n, 0.0); // K-weighted squares summed over the channels
    for (int c = 0; c < std::min (a.buffer.getNumChannels(), 2); ++c)
    {
        auto [shelf, highPass] = kWeighting (a.rate);
        const float* x = a.buffer.getReadPointer (c);
        for (int i = 0; i < n; ++i)
        {
            const double y = highPass.process (shelf.process (x[i]));
            power[(size_t) i] += y * y;
        }
    }
    // A mono file is heard on both sides.
    if (a.buffer.getNumChannels() == 1)
        for (auto& p : power)
            p *= 2.0;

    const int block = (int) std::lround (0.4 * a.rate), step = (int) std::lround (0.1 * a.rate);
    std::vector<double> blocks;
    std::vector<double> prefix ((size_t) n + 1, 0.0);
    for (int i = 0; i < n; ++i)
        prefix[(size_t) i + 1] = prefix[(size_t) i] + power[(size_t) i];
    for (int start = 0; start + block <= n; start += step)
        blocks.push_back ((prefix[(size_t) (start + block)] - prefix[(size_t) start]) / block);

    auto lufs = [] (double meanSquare) { return -0.691 + 10.0 * std::log10 (std::max (meanSquare, 1e-30)); };
    auto gatedMean = [&] (double threshold)
    {
        double sum = 0.0;
        int count = 0;
        for (double b : blocks)
            if (lufs (b) > threshold)
            {
                sum += b;
                ++count;
            }
        return count > 0 ? sum / count : 0.0;
    };
    const double absolute = gatedMean (-70.0);
    if (absolute <= 0.0)
        return -INFINITY;
    return lufs (gatedMean (lufs (absolute) - 10.0));
}

double truePeak (const Audio& a)
{
    const cv::truepeak::Interpolator interpolator;
    double peak = 0.0;
    for (int c = 0; c < a.buffer.getNumChannels(); ++c)
        peak = std::max (peak, interpolator.peak (a.buffer.getReadPointer (c), a.buffer.getNumSamples()));
    return peak;
}

double samplePeak (const Audio& a)
{
    return a.buffer.getMagnitude (0, a.buffer.getNumSamples());
}

//==============================================================================
// Spectrum: power spectra of 4096-point Hann windows, half overlapped, summed over the file
// and both channels, then split into bands.

constexpr int kFftOrder = 12;
constexpr int kFftSize = 1 << kFftOrder;

// Power per bin of the window starting at `start` of channel `c`.
void windowPower (const Audio& a, int c, int start, juce::dsp::FFT& fft, std::vector<float>& work, std::vector<double>& out)
{
    std::fill (work.begin(), work.end(), 0.0f);
    const float* x = a.buffer.getReadPointer (c);
    for (int i = 0; i < kFftSize; ++i)
    {
        const int at = start + i;
        const double w = 0.5 - 0.5 * std::cos (2.0 * kPi * i / kFftSize);
        work[(size_t) i] = at >= 0 && at < a.buffer.getNumSamples() ? (float) (x[at] * w) : 0.0f;
    }
    fft.performFrequencyOnlyForwardTransform (work.data(), true);
    for (int k = 0; k <= kFftSize / 2; ++k)
        out[(size_t) k] = (double) work[(size_t) k] * work[(size_t) k];
}

struct Bands
{
    double low = 0.0, mid = 0.0, high = 0.0; // shares of the energy, summing to 1
};

Bands bands (const Audio& a)
{
    juce::dsp::FFT fft (kFftOrder);
    std::vector<float> work ((size_t) kFftSize * 2);
    std::vector<double> power ((size_t) kFftSize / 2 + 1), total ((size_t) kFftSize / 2 + 1, 0.0);
    for (int c = 0; c < a.buffer.getNumChannels(); ++c)
        for (int start = 0; start < a.buffer.getNumSamples(); start += kFftSize / 2)
        {
            windowPower (a, c, start, fft, work, power);
            for (size_t k = 0; k < power.size(); ++k)
                total[k] += power[k];
        }

    Bands b;
    double sum = 0.0;
    for (size_t k = 1; k < total.size(); ++k)
    {
        const double hz = k * a.rate / kFftSize;
        (hz < 150.0 ? b.low : hz < 2000.0 ? b.mid : b.high) += total[k];
        sum += total[k];
    }
    if (sum > 0.0)
    {
        b.low /= sum;
        b.mid /= sum;
        b.high /= sum;
    }
    return b;
}

cv::SampleData analysed (const Audio& a)
{
    cv::SampleData s;
    s.buffer.makeCopyOf (a.buffer);
    s.sampleRate = a.rate;
    s.length = a.buffer.getNumSamples();
    s.peak = (float) samplePeak (a);
    cv::analyse (s);
    return s;
}

// How far the onsets lie from the sixteenth grid of the file's guessed tempo: the largest
// distance in milliseconds.
double gridError (const cv::SampleData& s)
{
    const double sixteenth = s.sampleRate * 15.0 / s.bpm;
    double worst = 0.0;
    for (const auto hit : s.hits)
        worst = std::max (worst, std::abs (hit - std::round (hit / sixteenth) * sixteenth));
    return 1000.0 * worst / s.sampleRate;
}

//==============================================================================
// Picture: the waveform (peak per pixel column, both channels) over a spectrogram on a
// logarithmic frequency axis from 30 Hz to 20 kHz, 0 to -90 dB.

juce::Colour heat (double db)
{
    const auto u = (float) std::clamp ((db + 90.0) / 90.0, 0.0, 1.0);
    if (u < 0.35f)
        return juce::Colour (0xff000000).interpolatedWith (juce::Colour (0xff3b0f70), u / 0.35f);
    if (u < 0.7f)
        return juce::Colour (0xff3b0f70).interpolatedWith (juce::Colour (0xffdd513a), (u - 0.35f) / 0.35f);
    return juce::Colour (0xffdd513a).interpolatedWith (juce::Colour (0xfffcffa4), (u - 0.7f) / 0.3f);
}

juce::Image picture (const Audio& a)
{
    constexpr int kWidth = 1200, kWave = 200, kSpec = 400;
    juce::Image image (juce::Image::RGB, kWidth, kWave + kSpec, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);

    const int n = a.buffer.getNumSamples();
    const int channels = a.buffer.getNumChannels();
    for (int x = 0; x < kWidth; ++x)
    {
        const int from = (int) ((juce::int64) n * x / kWidth), to = std::max (from + 1, (int) ((juce::int64) n * (x + 1) / kWidth));
        for (int c = 0; c < channels; ++c)
        {
            const auto range = a.buffer.findMinMax (c, from, std::min (to, n) - from);
            const float mid = (c + 0.5f) * kWave / (float) channels, half = 0.5f * kWave / (float) channels;
            g.setColour (c == 0 ? juce::Colours::lightgreen : juce::Colours::skyblue);
            g.drawVerticalLine (x, mid - range.getEnd() * half, mid - range.getStart() * half + 1.0f);
        }
    }

    juce::dsp::FFT fft (kFftOrder);
    std::vector<float> work ((size_t) kFftSize * 2);
    std::vector<double> power ((size_t) kFftSize / 2 + 1), sum ((size_t) kFftSize / 2 + 1);
    const double norm = 4.0 / ((double) kFftSize * kFftSize); // a full-scale sine reads about 0 dB
    for (int x = 0; x < kWidth; ++x)
    {
        const int centre = (int) ((juce::int64) n * x / kWidth);
        std::fill (sum.begin(), sum.end(), 0.0);
        for (int c = 0; c < channels; ++c)
        {
            windowPower (a, c, centre - kFftSize / 2, fft, work, power);
            for (size_t k = 0; k < sum.size(); ++k)
                sum[k] += power[k] / channels;
        }
        for (int y = 0; y < kSpec; ++y)
        {
            const double hz = 30.0 * std::pow (20000.0 / 30.0, 1.0 - (y + 0.5) / kSpec);
            const auto k = (size_t) std::clamp ((int) std::lround (hz * kFftSize / a.rate), 1, kFftSize / 2);
            image.setPixelAt (x, kWave + y, heat (10.0 * std::log10 (sum[k] * norm + 1e-20)));
        }
    }
    g.setColour (juce::Colours::white.withAlpha (0.4f));
    for (double hz : { 100.0, 1000.0, 10000.0 })
    {
        const int y = kWave + (int) ((1.0 - std::log (hz / 30.0) / std::log (20000.0 / 30.0)) * kSpec);
        g.drawHorizontalLine (y, 0.0f, (float) kWidth);
        g.drawText (juce::String ((int) hz) + " Hz", 4, y - 14, 100, 14, juce::Justification::left);
    }
    return image;
}

juce::String db (double v) { return v > 0.0 ? juce::String (20.0 * std::log10 (v), 2) : "-inf"; }

} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    juce::File pngDir;
    bool listHits = false;
    std::vector<juce::File> files;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--png" && i + 1 < argc)
            pngDir = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else if (arg == "--hits")
            listHits = true;
        else if (arg.startsWith ("-"))
        {
            std::fprintf (stderr, "usage: corvane-measure [--png DIR] [--hits] FILE.wav...\n");
            return 2;
        }
        else
            files.push_back (juce::File::getCurrentWorkingDirectory().getChildFile (arg));
    }
    if (files.empty())
    {
        std::fprintf (stderr, "usage: corvane-measure [--png DIR] [--hits] FILE.wav...\n");
        return 2;
    }

    std::printf ("%-34s %7s %8s %8s %8s %6s %6s %6s %6s %7s %7s %7s %5s\n", "file", "seconds", "peak dB", "TP dBTP",
                 "LUFS", "<150", "mid", ">2k", "hits", "attacks", "BPM", "grid ms", "loop");
    int failures = 0;
    for (const auto& file : files)
    {
        Audio a;
        if (! load (file, a))
        {
            std::fprintf (stderr, "corvane-measure: can't read %s\n", file.getFullPathName().toRawUTF8());
            ++failures;
            continue;
        }
        const auto b = bands (a);
        const auto s = analysed (a);
        std::printf ("%-34s %7.2f %8s %8s %8.2f %5.1f%% %5.1f%% %5.1f%% %6d %7d %7.2f %7.2f %5s\n",
                     file.getFileName().toRawUTF8(), a.buffer.getNumSamples() / a.rate, db (samplePeak (a)).toRawUTF8(),
                     db (truePeak (a)).toRawUTF8(), integratedLoudness (a), 100.0 * b.low, 100.0 * b.mid, 100.0 * b.high,
                     (int) s.hits.size(), (int) s.attacks.size(), s.bpm, gridError (s), cv::playsAsLoop (s) ? "yes" : "no");
        if (listHits)
        {
            const double sixteenth = s.sampleRate * 15.0 / s.bpm;
            for (size_t h = 0; h < s.hits.size(); ++h)
            {
                const double steps = s.hits[h] / sixteenth;
                const bool attack = std::binary_search (s.attacks.begin(), s.attacks.end(), s.hits[h]);
                std::printf ("    hit %3d at %8.3f s (frame %d): sixteenth %6.2f, %+6.2f ms from the grid%s\n", (int) h + 1,
                             s.hits[h] / s.sampleRate, (int) s.hits[h], steps, 1000.0 * (steps - std::round (steps)) * sixteenth / s.sampleRate,
                             attack ? ", attack" : "");
            }
        }
        if (pngDir != juce::File())
        {
            pngDir.createDirectory();
            const auto target = pngDir.getChildFile (file.getFileNameWithoutExtension() + ".png");
            target.deleteFile();
            juce::FileOutputStream out (target);
            juce::PNGImageFormat png;
            if (! out.openedOk() || ! png.writeImageToStream (picture (a), out))
                ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
