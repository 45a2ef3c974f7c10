/*
 * Runs the processor block by block through the song's bars and then the tail, passing each
 * output's samples to its writer. The play head, MIDI cursor and dither generators belong to one
 * render and carry their state from block to block. A failed write or a cancellation leaves the
 * block loop instead of returning, so the processor is still released. The file layer opens its
 * temporary files first, lends their writers to the render and moves the files into place
 * afterwards.
 */
#include "plugin/OfflineRender.h"

#include "plugin/HostTransport.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace cv
{

namespace
{

// Must not be zero: the shift-and-xor generator in uniform() would then yield zero for good.
constexpr uint32_t kDitherSeed = 0x2545F491u;

// 16-bit output: each sample rounded to the nearest step after adding triangular (TPDF) dither
// of +-1 step, so quiet passages and fades keep their detail as noise instead of distortion.
// The noise comes from a fixed seed, so the same render always writes the same file.
class Dither16
{
public:
    explicit Dither16 (int channels) : ints ((size_t) channels) {}

    bool write (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& buffer, int n)
    {
        std::vector<const int*> pointers;
        for (size_t c = 0; c < ints.size(); ++c)
        {
            ints[c].resize ((size_t) n);
            const float* in = buffer.getReadPointer ((int) c);
            for (int i = 0; i < n; ++i)
            {
                // The two draws differ by less than 1 either way, small differences being
                // likelier, which gives the triangular shape. An input of 0.5 becomes 16384 plus
                // that noise.
                const double x = in[i] * 32768.0 + uniform() - uniform();
                // Full scale needs the clamp: 1.0 scales to 32768, one more than 16 bits hold. It
                // also keeps the multiplication by 65536 within an int.
                const auto step = (int) std::clamp (std::lround (x), -32768L, 32767L);
                ints[c][(size_t) i] = step * 65536; // the writer keeps the top 16 bits of 32
            }
            pointers.push_back (ints[c].data());
        }
        pointers.push_back (nullptr);
        return writer.write (pointers.data(), n);
    }

private:
    double uniform()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state * (1.0 / 4294967296.0);
    }

    std::vector<std::vector<int>> ints;
    uint32_t state = kDitherSeed;
};

// The job's MIDI events that fall into [from, to) seconds, at their sample offsets in the block.
struct MidiFeed
{
    const juce::MidiMessageSequence& events;
    // The first event not yet sent. It only moves forward, so blocks must be fed in time order
    // from a sequence sorted by time stamp.
    int next = 0;

    void fill (juce::MidiBuffer& midi, double from, double to, double rate)
    {
        midi.clear();
        for (; next < events.getNumEvents(); ++next)
        {
            const auto& m = events.getEventPointer (next)->message;
            if (m.getTimeStamp() >= to)
                break;
            // At 48000 Hz, an event at 0.0201 s in the block starting at frame 512 gets floor
            // (964.8 - 512) = 452. One from before the block goes to offset 0.
            midi.addEvent (m, std::max (0, (int) std::floor ((m.getTimeStamp() - from) * rate)));
        }
    }
};

// A bar is four quarter notes: 4 bars at 124 bpm and 48000 Hz give 371612.9, rounded to 371613
// frames.
juce::int64 barFrames (const OfflineRender& job) { return (juce::int64) std::llround (job.bars * 4.0 * 60.0 / job.bpm * job.rate); }

} // namespace

juce::int64 renderLength (const OfflineRender& job)
{
    return barFrames (job) + (juce::int64) std::llround (job.tail * job.rate);
}

RenderResult render (CorvaneProcessor& proc, const OfflineRender& job, const std::vector<juce::AudioFormatWriter*>& writers)
{
    RenderResult result;
    const int channels = job.mono ? 1 : 2;
    const auto set = job.mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    // Stems switch every track's own output on, as a host would: each track then leaves the
    // main mix, whose output keeps the delay and reverb returns.
    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add (set);
    // Unused track buses are listed as disabled, not left out, because JUCE expects a layout to
    // name each bus of the processor.
    for (int t = 1; t < proc.getBusCount (false); ++t)
        layout.outputBuses.add (job.stems ? set : juce::AudioChannelSet::disabled());
    if ((job.stems && proc.getBusCount (false) != 1 + kNumTracks) || ! proc.setBusesLayout (layout))
    {
        result.error = "the instrument refused the output layout";
        return result;
    }
    // This call sets what getSampleRate() and getBlockSize() return; prepareToPlay does not do
    // that by itself.
    proc.setRateAndBufferSizeDetails (job.rate, job.block);
    proc.prepareToPlay (job.rate, job.block);
    proc.engine.logTriggers = job.collectTriggers;

    HostTransport head;
    head.bpm = job.bpm;
    proc.setPlayHead (&head);

    MidiFeed feed { job.midi };
    std::vector<Dither16> dithers (writers.size(), Dither16 (channels));
    const auto bars = barFrames (job);
    const auto total = renderLength (job);
    const int outputs = job.stems ? 1 + kNumTracks : 1;
    juce::AudioBuffer<float> buffer (channels * outputs, job.block);
    juce::MidiBuffer midi;
    double sumSquares = 0.0;
    const auto started = juce::Time::getMillisecondCounterHiRes();

    for (juce::int64 done = 0; done < total && result.error.isEmpty();)
    {
        if (job.cancel != nullptr && job.cancel->load())
        {
            result.cancelled = true;
            break;
        }
        // Cuts a block at the end of the bars, so one transport state holds for a whole block.
        // With the default job the 726th block has 413 frames instead of 512.
        const int n = (int) std::min<juce::int64> (job.block, (done < bars ? bars : total) - done);
        buffer.setSize (channels * outputs, n, false, false, true);
        head.playing = done < bars;
        // In quarter notes: at 120 bpm and 48000 Hz, frame 48000 is 2.0. The position stands still
        // through the tail.
        head.ppq = std::min (done, bars) * job.bpm / 60.0 / job.rate;
        // Taken at the block's start, so automation moves in steps of one block. The default job's
        // last block of bars gets 371200 / 371612, about 0.999, and the first tail block gets 1.
        const auto progress = (float) std::clamp ((double) done / (double) std::max<juce::int64> (bars - 1, 1), 0.0, 1.0);
        for (const auto& a : job.automations)
            a.param->setValueNotifyingHost (a.from + (a.to - a.from) * progress);
        if (head.playing)
            feed.fill (midi, done / job.rate, (done + n) / job.rate, job.rate);
        else
            midi.clear();

        proc.processBlock (buffer, midi);

        for (int i = 0; i < proc.engine.numTriggers; ++i)
        {
            const auto& r = proc.engine.triggerLog[i];
            result.triggers.push_back ({ done + r.offset, r.track, r.slice, r.velocity, r.sequenced, r.beats });
        }
        // Writer k reads from channel k * channels: in stereo, the first track's output starts at
        // channel 2. There must be no more writers than outputs in the buffer.
        for (size_t k = 0; k < writers.size(); ++k)
        {
            // The output's channels, as the processor lays its buses out in the buffer.
            const juce::AudioBuffer<float> out (buffer.getArrayOfWritePointers() + k * (size_t) channels, channels, n);
            const bool written = job.bits == 16 ? dithers[k].write (*writers[k], out, n)
                                                : writers[k]->writeFromAudioSampleBuffer (out, 0, n);
            if (! written)
                result.error = "writing the output failed (disk full?)";
        }
        // The first channels are the main output's, measured before dither and conversion, so the
        // peak can exceed 1.
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
            {
                const double v = buffer.getSample (c, i);
                result.peak = std::max (result.peak, std::abs (v));
                sumSquares += v * v;
            }
        done += n;
        if (job.progress)
            job.progress ((double) done / (double) total);
    }
    proc.engine.logTriggers = false;
    proc.releaseResources();
    // The play head is a local variable, so the processor must drop it before this function
    // returns.
    proc.setPlayHead (nullptr);

    // Elapsed time, with file writing and progress callbacks included but not the preparation.
    result.cpuSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    result.seconds = total / job.rate;
    // Divides by the planned length, so the value holds only for a render that ran to its end.
    result.rms = total > 0 ? std::sqrt (sumSquares / (double) (total * channels)) : 0.0;
    return result;
}

RenderResult renderToFiles (CorvaneProcessor& proc, const OfflineRender& job, const std::vector<juce::File>& targets)
{
    struct Output
    {
        juce::File target, temp;
        std::unique_ptr<juce::AudioFormatWriter> writer;
    };
    std::vector<Output> outputs;
    auto discard = [&outputs]
    {
        for (auto& out : outputs)
        {
            out.writer.reset();
            out.temp.deleteFile();
        }
    };
    auto failed = [&discard] (const juce::String& why)
    {
        discard();
        RenderResult r;
        r.error = why;
        return r;
    };

    for (const auto& target : targets)
    {
        if (! target.getParentDirectory().createDirectory())
            return failed ("can't create the folder of " + target.getFullPathName());
        // The same folder keeps the later move a plain rename on one volume: "loop.wav" is written
        // as ".loop.wav.part".
        Output out { target, target.getSiblingFile ("." + target.getFileName() + ".part"), nullptr };
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream = out.temp.createOutputStream();
        if (stream == nullptr)
            return failed ("can't write " + target.getFullPathName());
        // The writer takes over the stream only if it is created, hence get() here and release()
        // further down.
        out.writer.reset (wav.createWriterFor (stream.get(), job.rate, job.mono ? 1u : 2u, job.bits, {}, 0));
        if (out.writer == nullptr)
        {
            // This output is not in the list yet, so discard() would miss its file. The stream is
            // closed before the deletion.
            stream.reset();
            out.temp.deleteFile();
            return failed ("can't write a " + juce::String (job.bits) + "-bit WAV file");
        }
        stream.release(); // the writer owns it now
        outputs.push_back (std::move (out));
    }

    std::vector<juce::AudioFormatWriter*> writers;
    for (auto& out : outputs)
        writers.push_back (out.writer.get());
    auto result = render (proc, job, writers);
    if (result.cancelled || result.error.isNotEmpty())
    {
        discard();
        return result;
    }
    // JUCE completes the WAV header when the writer is destroyed, so that has to come before the
    // move.
    for (auto& out : outputs)
    {
        out.writer.reset(); // finishes the file
        if (! out.temp.moveFileTo (out.target))
        {
            discard();
            result.error = "can't move the result to " + out.target.getFullPathName();
            return result;
        }
    }
    return result;
}

} // namespace cv
