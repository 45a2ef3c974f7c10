#pragma once

#include "samples/SampleBank.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace cv::test
{

constexpr int kWaitMs = 30000; // generous bound for a loaded build machine; never reached when all is well

// Pumps the message loop until `done` holds or the bound runs out; true if it held.
inline bool pumpUntil (const std::function<bool()>& done, int boundMs = kWaitMs)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() - start > (juce::uint32) boundMs)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

inline bool idle (const SampleBank& bank) { return bank.idle(); }

// A folder of generated sample files, removed afterwards; each its own, since the tests run in
// parallel processes.
struct TempFolder
{
    juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("corvane-bank-test-" + juce::Uuid().toString());
    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return dir.getChildFile (name); }

    // A 24-bit WAV file: a quiet tone with a click every quarter second (or every
    // `clickSeconds`). 24 bits so that a 24-bit FLAC copy of it can be compared exactly.
    juce::File wav (const juce::String& name, double seconds, double rate = 44100.0, int channels = 2,
                    int bits = 24, double clickSeconds = 0.25) const
    {
        const int frames = (int) std::lround (seconds * rate);
        juce::AudioBuffer<float> audio (channels, frames);
        const int beat = (int) (rate * clickSeconds);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
            {
                const double t = i / rate;
                const int k = i % beat;
                const double click = k < 400 ? 0.6 * std::exp (-k / 60.0) * std::sin (i * 0.9) : 0.0;
                const double hum = 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * t + c);
                audio.setSample (c, i, (float) (hum + click));
            }

        return write (name, audio, rate, bits);
    }

    // A one-shot: one struck note (a click, then a 220 Hz tone dying away over the whole file).
    juce::File oneShot (const juce::String& name, double seconds, double rate = 44100.0) const
    {
        const int frames = (int) std::lround (seconds * rate);
        juce::AudioBuffer<float> audio (2, frames);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
            {
                const double t = i / rate;
                const double click = i < 400 ? 0.5 * std::exp (-i / 60.0) * std::sin (i * 0.9) : 0.0;
                audio.setSample (c, i, (float) (click + 0.6 * std::exp (-t / 0.9) * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t)));
            }
        return write (name, audio, rate, 24);
    }

    juce::File write (const juce::String& name, const juce::AudioBuffer<float>& audio, double rate, int bits) const
    {
        const int channels = audio.getNumChannels(), frames = audio.getNumSamples();
        const auto target = file (name);
        target.deleteFile();
        juce::WavAudioFormat format;
        std::unique_ptr<juce::OutputStream> stream = target.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (stream.get(), rate, (unsigned int) channels, bits, {}, 0));
        if (writer == nullptr)
        {
            ADD_FAILURE() << "no WAV writer";
            return target;
        }
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, frames);
        return target;
    }

    juce::File bytes (const juce::String& name, const juce::MemoryBlock& data) const
    {
        const auto target = file (name);
        target.deleteFile();
        target.create();
        if (data.getSize() > 0) // replaceWithData removes the file for zero bytes
            target.replaceWithData (data.getData(), data.getSize());
        return target;
    }
};

// Points the user's data folder ($XDG_DATA_HOME: presets and the default MIDI mapping) at a
// folder of its own for the lifetime of the object.
struct ScopedDataHome
{
    TempFolder folder;
    std::string saved;
    bool had = false;

    ScopedDataHome()
    {
        if (const char* old = std::getenv ("XDG_DATA_HOME"))
        {
            had = true;
            saved = old;
        }
        setenv ("XDG_DATA_HOME", folder.dir.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedDataHome()
    {
        if (had)
            setenv ("XDG_DATA_HOME", saved.c_str(), 1);
        else
            unsetenv ("XDG_DATA_HOME");
    }
};

} // namespace cv::test
