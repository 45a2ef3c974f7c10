/*
 * Turns an export request into one finished file. runExport builds a render job from the request
 * and takes one of three routes: MIDI renders without writers and converts the collected triggers,
 * audio with an appended tail is rendered straight to the target, and a folded tail goes through
 * an in-memory loop that is saved afterwards. Failures and cancellation come back in the
 * RenderResult. Muting the other tracks is a separate step that the caller must do before a
 * one-track bounce.
 */
#include "plugin/Bounce.h"

#include "plugin/MidiExport.h"

#include <algorithm>
#include <memory>

namespace cv
{

namespace
{

constexpr int kChannels = 2;

// Takes a render's main output as floats and adds frame i into frame i mod loopFrames of a
// loop-long buffer: the bars land as they are, the tail after them on top of the loop's start.
class FoldingWriter : public juce::AudioFormatWriter
{
public:
    // No stream is passed because the audio stays in memory. The minimum of one frame keeps the
    // modulo in write from dividing by zero.
    FoldingWriter (double rate, int loopFrames)
        : juce::AudioFormatWriter (nullptr, "Fold", rate, kChannels, 32), loop (kChannels, std::max (loopFrames, 1))
    {
        // Tells JUCE to hand over float samples behind the int pointers, which the cast in write
        // depends on.
        usesFloatingPointData = true;
        // A new buffer's contents are undefined, and write adds to what is there.
        loop.clear();
    }

    // Blocks may be of any size, since position carries on from call to call. With a loop of 1000
    // frames, frame 1010 is added to frame 10, and a tail longer than the loop wraps again.
    // position moves only after both channels, so they stay aligned.
    bool write (const int** samples, int n) override
    {
        const int frames = loop.getNumSamples();
        for (int c = 0; c < kChannels; ++c)
        {
            const auto* in = reinterpret_cast<const float*> (samples[c]);
            auto* out = loop.getWritePointer (c);
            for (int i = 0; i < n; ++i)
                out[(position + i) % frames] += in[i];
        }
        position += n;
        return true;
    }

    juce::AudioBuffer<float> loop;

private:
    juce::int64 position = 0;
};

// A 24-bit WAV of `audio`, written beside `target` and renamed once complete.
bool writeWav (const juce::AudioBuffer<float>& audio, double rate, const juce::File& target)
{
    // Being in the target's own folder, the part file can be renamed without copying between
    // volumes.
    const auto temp = target.getSiblingFile ("." + target.getFileName() + ".part");
    bool written = false;
    {
        temp.deleteFile(); // a stream opened on an existing file would append to it
        // This scope closes the file before the rename: destroying the writer completes the WAV
        // header and releases the stream.
        std::unique_ptr<juce::OutputStream> stream = temp.createOutputStream();
        if (stream == nullptr)
            return false;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), rate, (unsigned) audio.getNumChannels(), kBounceBits, {}, 0));
        if (writer != nullptr)
        {
            stream.release(); // the writer owns it now
            written = writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        }
    }
    // JUCE's move replaces an existing target, so an older export stays until the new one is fully
    // written.
    if (written && temp.moveFileTo (target))
        return true;
    temp.deleteFile();
    return false;
}

// Uses the render's own length calculation with the tail removed, on a copy, so the fold point
// agrees with the rendered bars.
juce::int64 loopFrames (const OfflineRender& job)
{
    OfflineRender bars = job;
    bars.tail = 0.0;
    return renderLength (bars);
}

} // namespace

bool isAudio (ExportKind kind) { return kind == ExportKind::trackAudio || kind == ExportKind::loopAudio; }

juce::String exportFileName (const juce::String& kitName, ExportKind kind, int track)
{
    // The second trim removes blanks exposed by dropped characters: "Break /" becomes "Break " and
    // then "Break".
    auto kit = juce::File::createLegalFileName (kitName.trim()).trim();
    if (kit.isEmpty())
        kit = "Corvane";
    const auto trackName = "T" + juce::String (std::clamp (track, 0, kNumTracks - 1) + 1);
    switch (kind)
    {
        case ExportKind::trackMidi: return kit + " - " + trackName + ".mid";
        case ExportKind::allMidi: return kit + " - all tracks.mid";
        case ExportKind::trackAudio: return kit + " - " + trackName + ".wav";
        case ExportKind::loopAudio: break;
    }
    return kit + " - loop.wav";
}

OfflineRender renderJobFor (const ExportRequest& request)
{
    OfflineRender job;
    job.bpm = request.bpm;
    job.rate = request.rate;
    job.bars = request.bars;
    job.bits = kBounceBits;
    job.tail = isAudio (request.kind) ? request.tailSeconds : 0.0;
    job.collectTriggers = ! isAudio (request.kind);
    return job;
}

// Call it before runExport. Parameter values are normalised, so 1 is muted and 0 is not; an index
// outside the tracks mutes all of them.
void soloTrack (CorvaneProcessor& processor, int track)
{
    for (int t = 0; t < kNumTracks; ++t)
        processor.trackParams[t][tp::mute]->setValueNotifyingHost (t == track ? 0.0f : 1.0f);
}

RenderResult runExport (CorvaneProcessor& processor, const ExportRequest& request, std::function<void (double)> progress,
                        const std::atomic<bool>* cancel)
{
    auto job = renderJobFor (request);
    job.progress = std::move (progress);
    job.cancel = cancel;

    if (! isAudio (request.kind))
    {
        auto result = render (processor, job, {});
        if (result.cancelled || result.error.isNotEmpty())
            return result;
        // One bit per track: 7 selects tracks 0 to 2, and track 2 alone gives 4.
        const uint32_t tracks = request.kind == ExportKind::allMidi ? 7u : 1u << std::clamp (request.track, 0, kNumTracks - 1);
        if (! writeMidiFile (triggersToMidi (result.triggers, request.bpm, request.rate, tracks), request.target))
            result.error = "can't write " + request.target.getFullPathName();
        return result;
    }

    if (request.tail == TailMode::appended)
        return renderToFiles (processor, job, { request.target });

    // The job keeps its tail while the buffer is only as long as the bars, which makes the tail
    // wrap onto the start.
    FoldingWriter fold (job.rate, (int) loopFrames (job));
    auto result = render (processor, job, { &fold });
    // Skipped after an error or a cancel, so the target is left untouched.
    if (! result.cancelled && result.error.isEmpty() && ! writeWav (fold.loop, job.rate, request.target))
        result.error = "can't write " + request.target.getFullPathName();
    return result;
}

} // namespace cv
