// A host stepping through saved songs while the sample loader is slow: 100 songs restored one
// after another, each with three embedded 30 s samples, in a fresh copy of this program
// (--restore-probe). A replaced request must free its file image at once, so the process holds
// at most about three images per track (the restored description's, the one queued, the one
// decoding), not one for every song restored.
#include "BenchHelpers.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace cv::bench
{

namespace
{

constexpr int kSongs = 100;
constexpr double kSampleSeconds = 30.0;
constexpr int kSlowLoaderMs = 200; // what the loader spends before each decode

long residentKb (const char* key)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind (key, 0) == 0)
            return std::atol (line.c_str() + std::strlen (key));
    return -1;
}

// 30 s of stereo noise at 44.1 kHz: it compresses badly, as recorded audio does.
juce::AudioBuffer<float> noise (int seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> audio (2, (int) (kSampleSeconds * 44100.0));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (c, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));
    return audio;
}

} // namespace

int restoreProbe()
{
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("corvane-restore", "");
    dir.createDirectory();

    // One song: three user files on the three tracks, saved with their FLAC copies.
    juce::MemoryBlock song;
    size_t imageBytes = 0;
    {
        CorvaneProcessor author;
        for (int t = 0; t < kNumTracks; ++t)
        {
            const auto file = dir.getChildFile ("take" + juce::String (t + 1) + ".wav");
            writeWav (file, noise (t + 1));
            author.bank.loadFile (t, file);
        }
        if (pumpUntil ([&] { return bankIdle (author.bank); }) && author.bank.waitForCopies (60000))
        {
            const juce::ScopedLock sl (author.bank.lock);
            imageBytes = author.bank.copies[0].getSize();
        }
        author.getStateInformation (song);
    }
    dir.deleteRecursively();

    long peakGrowth = -1, settledGrowth = -1;
    bool settled = false;
    {
        CorvaneProcessor host;
        host.prepareToPlay (kRate, kBlock);
        pumpUntil ([&] { return bankIdle (host.bank); });
        host.bank.beforeDecode = [] (int) { std::this_thread::sleep_for (std::chrono::milliseconds (kSlowLoaderMs)); };
        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::MidiBuffer midi;

        const long before = residentKb ("VmRSS:");
        long highest = before;
        for (int i = 0; i < kSongs; ++i)
        {
            host.setStateInformation (song.getData(), (int) song.getSize());
            host.processBlock (buffer, midi); // the host plays on, so replaced samples retire
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            highest = std::max (highest, residentKb ("VmRSS:"));
        }
        settled = pumpUntil ([&]
        {
            host.processBlock (buffer, midi);
            highest = std::max (highest, residentKb ("VmRSS:"));
            return bankIdle (host.bank);
        });
        // Replaced samples are freed 300 ms after they were replaced, once audio has moved on.
        const auto until = juce::Time::getMillisecondCounter() + 1000;
        pumpUntil ([&]
        {
            host.processBlock (buffer, midi);
            return juce::Time::getMillisecondCounter() > until;
        });
        peakGrowth = highest - before;
        settledGrowth = residentKb ("VmRSS:") - before;
    }
    const double audioBytes = kSampleSeconds * 44100.0 * 2 * sizeof (float);
    std::printf ("%d %.1f %.1f %.1f %.1f\n", settled ? 1 : 0, peakGrowth / 1024.0, settledGrowth / 1024.0,
                 audioBytes / (1024.0 * 1024.0), (double) imageBytes / (1024.0 * 1024.0));
    return 0;
}

RestoreResult runRestoreProbe (const char* self)
{
    RestoreResult result;
    juce::ChildProcess child;
    if (! child.start (juce::StringArray { juce::File (self).getFullPathName(), "--restore-probe" }))
        return result;
    const auto words = juce::StringArray::fromTokens (child.readAllProcessOutput().trim().fromLastOccurrenceOf ("\n", false, false), " ", "");
    if (words.size() == 5 && words[0] == "1")
    {
        result.measured = true;
        result.peakMB = words[1].getDoubleValue();
        result.settledMB = words[2].getDoubleValue();
        result.audioMB = words[3].getDoubleValue();
        result.imageMB = words[4].getDoubleValue();
    }
    return result;
}

} // namespace cv::bench
