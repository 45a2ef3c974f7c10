// corvane-render: runs the instrument the way a host does (prepare, blocks with an advancing
// play head, MIDI) and writes what it plays to a WAV file.
#include "plugin/PluginProcessor.h"
#include "plugin/Presets.h"
#include "plugin/FactoryKits.h"
#include "samples/Utf8.h"
#include "tools/HostTransport.h"
#include "tools/Snapshot.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <vector>

namespace
{

constexpr int kLoadTimeoutMs = 60000;
constexpr double kMaxTailSeconds = 60.0;
constexpr uint32_t kDitherSeed = 0x2545F491u;
constexpr const char* kUsage =
    "usage: corvane-render [--kit N | --kit-name NAME | --preset FILE|NAME] [--sample T=PATH]...\n"
    "                      [--param ID=VALUE]... [--bpm 124] [--bars 4] [--rate 48000] [--block 512]\n"
    "                      [--automate ID=FROM:TO]... [--tail 2] [--mono] [--midi FILE.mid]\n"
    "                      [--bits 16|24|32] [--out FILE.wav] [--stems DIR]\n"
    "       corvane-render [--kit N | ...] --snapshot FILE.png [--scale PERCENT] [--focus STOP]\n"
    "       corvane-render --list-kits | --list-params\n";

// A bad command line or input: one line for the user, then a non-zero exit.
struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// A parameter moved in a straight line from `from` to `to` (normalised) over the bars rendered.
struct Automation
{
    juce::String id;
    float from = 0.0f, to = 0.0f;
};

struct Options
{
    std::optional<int> kit;
    juce::String kitName, preset, midi, out, snapshot, stems, focus;
    std::vector<std::pair<int, juce::String>> samples;
    std::vector<std::pair<juce::String, float>> params;
    std::vector<Automation> automations;
    double bpm = 124.0, rate = 48000.0, tail = 2.0;
    int bars = 4, block = 512, bits = 16, scale = 100;
    bool mono = false, listKits = false, listParams = false, help = false;
};

double number (const juce::String& option, const juce::String& text)
{
    const auto s = text.trim().toStdString();
    char* end = nullptr;
    const double v = std::strtod (s.c_str(), &end);
    if (s.empty() || end != s.c_str() + s.size() || ! std::isfinite (v))
        throw Failure (option.toStdString() + " needs a number, not '" + text.toStdString() + "'");
    return v;
}

int wholeIn (const juce::String& option, const juce::String& text, int lo, int hi)
{
    const double v = number (option, text);
    if (v != std::floor (v) || v < lo || v > hi)
        throw Failure (option.toStdString() + " takes a whole number from " + std::to_string (lo) + " to "
                       + std::to_string (hi));
    return (int) v;
}

std::pair<juce::String, juce::String> splitPair (const juce::String& option, const juce::String& text)
{
    const int eq = text.indexOfChar ('=');
    if (eq <= 0 || eq == text.length() - 1)
        throw Failure (option.toStdString() + " takes KEY=VALUE, not '" + text.toStdString() + "'");
    return { text.substring (0, eq), text.substring (eq + 1) };
}

// A parameter value as the command line gives it: normalised, 0 to 1.
float normalised (const juce::String& option, const juce::String& id, const juce::String& text)
{
    const double x = number (option, text);
    if (x < 0.0 || x > 1.0)
        throw Failure (option.toStdString() + " values are normalised: " + id.toStdString() + " takes 0 to 1");
    return (float) x;
}

Automation automation (const juce::String& option, const juce::String& text)
{
    const auto [id, range] = splitPair (option, text);
    const int colon = range.indexOfChar (':');
    if (colon <= 0 || colon == range.length() - 1)
        throw Failure (option.toStdString() + " takes ID=FROM:TO, not '" + text.toStdString() + "'");
    return { id, normalised (option, id, range.substring (0, colon)),
             normalised (option, id, range.substring (colon + 1)) };
}

Options parse (const juce::StringArray& args)
{
    Options o;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        auto value = [&]() -> juce::String {
            if (i + 1 >= args.size())
                throw Failure (a.toStdString() + " needs a value");
            return args[++i];
        };
        if (a == "--kit") o.kit = wholeIn (a, value(), 1, cv::kNumPresets);
        else if (a == "--kit-name") o.kitName = value();
        else if (a == "--preset") o.preset = value();
        else if (a == "--sample")
        {
            const auto [track, path] = splitPair (a, value());
            o.samples.emplace_back (wholeIn (a, track, 1, cv::kNumTracks) - 1, path);
        }
        else if (a == "--param")
        {
            const auto [id, v] = splitPair (a, value());
            o.params.emplace_back (id, normalised (a, id, v));
        }
        else if (a == "--automate") o.automations.push_back (automation (a, value()));
        else if (a == "--tail")
        {
            o.tail = number (a, value());
            if (o.tail < 0.0 || o.tail > kMaxTailSeconds)
                throw Failure ("--tail takes 0 to " + std::to_string ((int) kMaxTailSeconds) + " seconds");
        }
        else if (a == "--bpm") o.bpm = std::clamp (number (a, value()), 20.0, 999.0);
        else if (a == "--bars") o.bars = wholeIn (a, value(), 1, 1000);
        else if (a == "--rate") o.rate = wholeIn (a, value(), 8000, 384000);
        else if (a == "--block") o.block = wholeIn (a, value(), 1, 8192);
        else if (a == "--bits")
        {
            o.bits = wholeIn (a, value(), 16, 32);
            if (o.bits != 16 && o.bits != 24 && o.bits != 32)
                throw Failure ("--bits takes 16, 24 or 32");
        }
        else if (a == "--mono") o.mono = true;
        else if (a == "--midi") o.midi = value();
        else if (a == "--out") o.out = value();
        else if (a == "--stems") o.stems = value();
        else if (a == "--snapshot") o.snapshot = value();
        else if (a == "--scale") o.scale = wholeIn (a, value(), 60, 150);
        else if (a == "--focus") o.focus = value();
        else if (a == "--list-kits") o.listKits = true;
        else if (a == "--list-params") o.listParams = true;
        else if (a == "--help" || a == "-h") o.help = true;
        else throw Failure ("unknown option '" + a.toStdString() + "' (see --help)");
    }
    const int sources = (o.kit ? 1 : 0) + (o.kitName.isNotEmpty() ? 1 : 0) + (o.preset.isNotEmpty() ? 1 : 0);
    if (sources > 1)
        throw Failure ("choose one of --kit, --kit-name and --preset");
    if (o.out.isEmpty() && o.stems.isEmpty() && o.snapshot.isEmpty() && ! o.listKits && ! o.listParams && ! o.help)
        throw Failure ("--out FILE.wav or --stems DIR is required (see --help)");
    return o;
}

juce::File fileArg (const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (path); }

int editDistance (const juce::String& a, const juce::String& b)
{
    std::vector<int> row ((size_t) b.length() + 1);
    for (int j = 0; j <= b.length(); ++j)
        row[(size_t) j] = j;
    for (int i = 1; i <= a.length(); ++i)
    {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.length(); ++j)
        {
            const int up = row[(size_t) j];
            row[(size_t) j] = std::min ({ up + 1, row[(size_t) j - 1] + 1,
                                          diagonal + (juce::CharacterFunctions::toLowerCase (a[i - 1])
                                                              == juce::CharacterFunctions::toLowerCase (b[j - 1])
                                                          ? 0
                                                          : 1) });
            diagonal = up;
        }
    }
    return row.back();
}

juce::StringArray allParamIds()
{
    juce::StringArray ids;
    for (int t = 0; t < cv::kNumTracks; ++t)
        for (int i = 0; i < cv::kNumTrackParams; ++i)
            ids.add (cv::trackParamId (t, i));
    for (const auto& row : cv::kGlobal)
        ids.add (row.id);
    return ids;
}

juce::String nearestIds (const juce::String& id)
{
    auto ids = allParamIds();
    std::stable_sort (ids.begin(), ids.end(),
                      [&id] (const juce::String& a, const juce::String& b) { return editDistance (id, a) < editDistance (id, b); });
    return ids[0] + ", " + ids[1] + ", " + ids[2];
}

void listKits()
{
    for (int k = 0; k < cv::kNumPresets; ++k)
        std::cout << (k + 1) << "\t" << cv::kPresets[k].name << "\t(" << cv::kPresets[k].category << ")\n";
}

void listParams()
{
    for (const auto& id : allParamIds())
        std::cout << id << "\n";
}

// Lets the loader finish and the message thread deliver what it posted.
void waitForSamples (CorvaneProcessor& proc, const Options& o)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (! proc.bank.idle())
    {
        if (juce::Time::getMillisecondCounter() - start > (juce::uint32) kLoadTimeoutMs)
            throw Failure ("timed out waiting for the samples to load");
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    for (const auto& [track, path] : o.samples)
    {
        const juce::ScopedLock sl (proc.bank.lock);
        if (proc.bank.message[(size_t) track].isNotEmpty())
            throw Failure ("track " + std::to_string (track + 1) + ": " + path.toStdString() + ": "
                           + proc.bank.message[(size_t) track].toStdString());
    }
}

int kitByName (const juce::String& name)
{
    for (int k = 0; k < cv::kNumPresets; ++k)
        if (name.equalsIgnoreCase (cv::kPresets[k].name))
            return k;
    throw Failure ("no kit named '" + name.toStdString() + "' (see --list-kits)");
}

juce::RangedAudioParameter& parameter (CorvaneProcessor& proc, const juce::String& id)
{
    auto* p = proc.parameters.getParameter (id);
    if (p == nullptr)
        throw Failure ("unknown parameter '" + id.toStdString() + "'; nearest: " + nearestIds (id).toStdString());
    return *p;
}

void setUp (CorvaneProcessor& proc, const Options& o)
{
    if (o.kit)
        proc.applyPreset (*o.kit - 1);
    else if (o.kitName.isNotEmpty())
        proc.applyPreset (kitByName (o.kitName));
    else if (o.preset.isNotEmpty())
    {
        // A file, else a preset of that name in the user's preset folder.
        const auto file = fileArg (o.preset);
        const auto saved = file.existsAsFile() ? cv::PresetEntry{ file.getFullPathName().toStdString(), o.preset }
                                               : cv::findPresetFile (CorvaneProcessor::userPresetDir(), o.preset);
        if (saved.path.empty())
            throw Failure ("can't read " + o.preset.toStdString() + ": no such file, nor a preset of that name in "
                           + CorvaneProcessor::userPresetDir().getFullPathName().toStdString());
        if (! cv::loadPresetFile (proc, saved))
            throw Failure (o.preset.toStdString() + " is not a Corvane preset or saved state");
    }

    for (const auto& [track, path] : o.samples)
        proc.bank.loadFile (track, fileArg (path));
    waitForSamples (proc, o);

    for (const auto& [id, value] : o.params)
        parameter (proc, id).setValueNotifyingHost (value);
}

struct MidiSchedule
{
    juce::MidiMessageSequence events; // time stamps in seconds
    int next = 0;

    void load (const juce::String& path)
    {
        juce::FileInputStream in (fileArg (path));
        juce::MidiFile file;
        if (! in.openedOk() || ! file.readFrom (in))
            throw Failure ("can't read the MIDI file " + path.toStdString());
        file.convertTimestampTicksToSeconds();
        for (int t = 0; t < file.getNumTracks(); ++t)
            events.addSequence (*file.getTrack (t), 0.0);
        events.sort();
    }

    void fill (juce::MidiBuffer& midi, double from, double to, double rate)
    {
        midi.clear();
        for (; next < events.getNumEvents(); ++next)
        {
            const auto& m = events.getEventPointer (next)->message;
            if (m.getTimeStamp() >= to)
                break;
            midi.addEvent (m, std::max (0, (int) std::floor ((m.getTimeStamp() - from) * rate)));
        }
    }
};

struct Summary
{
    double seconds = 0.0, peak = 0.0, sumSquares = 0.0, cpuSeconds = 0.0;
    juce::int64 samples = 0;
};

juce::String dbfs (double v) { return v > 0.0 ? juce::String (20.0 * std::log10 (v), 1) + " dBFS" : "-inf dBFS"; }

// The automated parameters, each set once per block to its place on the line from FROM to TO.
struct Automator
{
    struct Lane
    {
        juce::RangedAudioParameter* param;
        float from, to;
    };
    std::vector<Lane> lanes;

    Automator (CorvaneProcessor& proc, const std::vector<Automation>& automations)
    {
        for (const auto& a : automations)
            lanes.push_back ({ &parameter (proc, a.id), a.from, a.to });
    }

    // `progress` runs from 0 at the first bar to 1 at the end of the last one, and stays there.
    void apply (double progress) const
    {
        const auto u = (float) std::clamp (progress, 0.0, 1.0);
        for (const auto& lane : lanes)
            lane.param->setValueNotifyingHost (lane.from + (lane.to - lane.from) * u);
    }
};

// 16-bit output: each sample rounded to the nearest step after adding triangular (TPDF) dither
// of +-1 step, so quiet passages and fades keep their detail as noise instead of distortion.
// The noise comes from a fixed seed, so the same command always writes the same file.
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
                const double x = in[i] * 32768.0 + uniform() - uniform();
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

// The outputs a render writes: the main output, then, for stems, each track's own.
constexpr int kStemOutputs = 1 + cv::kNumTracks;

Summary render (CorvaneProcessor& proc, const Options& o, const std::vector<juce::AudioFormatWriter*>& writers)
{
    const int channels = o.mono ? 1 : 2;
    const auto set = o.mono ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    const bool stems = writers.size() > 1;
    // Stems switch every track's own output on, as a host would: each track then leaves the
    // main mix, whose output keeps the delay and reverb returns.
    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add (set);
    for (int t = 0; t < cv::kNumTracks; ++t)
        layout.outputBuses.add (stems ? set : juce::AudioChannelSet::disabled());
    if (! proc.setBusesLayout (layout))
        throw Failure ("the instrument refused the output layout");
    proc.setRateAndBufferSizeDetails (o.rate, o.block);
    proc.prepareToPlay (o.rate, o.block);

    cv::HostTransport head;
    head.bpm = o.bpm;
    proc.setPlayHead (&head);

    MidiSchedule schedule;
    if (o.midi.isNotEmpty())
        schedule.load (o.midi);
    const Automator automator (proc, o.automations);
    std::vector<Dither16> dithers (writers.size(), Dither16 (channels));

    // The bars play; then the transport stops and the tail lets releases, echoes and the
    // reverb ring out.
    const auto bars = (juce::int64) std::llround (o.bars * 4.0 * 60.0 / o.bpm * o.rate);
    const auto total = bars + (juce::int64) std::llround (o.tail * o.rate);
    const int bufferChannels = channels * (int) writers.size();
    juce::AudioBuffer<float> buffer (bufferChannels, o.block);
    juce::MidiBuffer midi;
    Summary sum;
    const bool terminal = isatty (STDERR_FILENO) != 0;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    int shownPercent = -1;

    for (juce::int64 done = 0; done < total;)
    {
        const int n = (int) std::min<juce::int64> (o.block, (done < bars ? bars : total) - done);
        buffer.setSize (bufferChannels, n, false, false, true);
        head.playing = done < bars;
        head.ppq = std::min (done, bars) * o.bpm / 60.0 / o.rate;
        automator.apply ((double) done / (double) std::max<juce::int64> (bars - 1, 1));
        if (head.playing)
            schedule.fill (midi, done / o.rate, (done + n) / o.rate, o.rate);
        else
            midi.clear();
        proc.processBlock (buffer, midi);
        for (size_t k = 0; k < writers.size(); ++k)
        {
            // The output's channels, as the processor lays its buses out in the buffer.
            const juce::AudioBuffer<float> out (buffer.getArrayOfWritePointers() + k * (size_t) channels, channels, n);
            const bool written = o.bits == 16 ? dithers[k].write (*writers[k], out, n)
                                              : writers[k]->writeFromAudioSampleBuffer (out, 0, n);
            if (! written)
                throw Failure ("writing the output failed (disk full?)");
        }
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
            {
                const double v = buffer.getSample (c, i);
                sum.peak = std::max (sum.peak, std::abs (v));
                sum.sumSquares += v * v;
            }
        done += n;
        const int percent = (int) (100 * done / total);
        if (terminal && percent != shownPercent)
        {
            std::cerr << "\rrendering " << percent << "%" << std::flush;
            shownPercent = percent;
        }
    }
    if (terminal)
        std::cerr << "\r              \r";
    proc.releaseResources();
    proc.setPlayHead (nullptr);

    sum.cpuSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    sum.samples = total * channels;
    sum.seconds = total / o.rate;
    return sum;
}

// Renders into the target files (the main output first, then the tracks' for stems). Each is
// written beside its target and renamed once all are done, so a failed render leaves no
// partial file.
void renderWav (CorvaneProcessor& proc, const Options& o, const std::vector<juce::File>& targets)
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
    Summary sum;
    try
    {
        for (const auto& target : targets)
        {
            if (! target.getParentDirectory().createDirectory())
                throw Failure ("can't create the folder of " + target.getFullPathName().toStdString());
            Output out { target, target.getSiblingFile ("." + target.getFileName() + ".part"), nullptr };
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::OutputStream> stream = out.temp.createOutputStream();
            if (stream == nullptr)
                throw Failure ("can't write " + target.getFullPathName().toStdString());
            out.writer.reset (wav.createWriterFor (stream.get(), o.rate, o.mono ? 1u : 2u, o.bits, {}, 0));
            if (out.writer == nullptr)
            {
                stream.reset();
                out.temp.deleteFile();
                throw Failure ("can't write a " + std::to_string (o.bits) + "-bit WAV file");
            }
            stream.release(); // the writer owns it now
            outputs.push_back (std::move (out));
        }
        std::vector<juce::AudioFormatWriter*> writers;
        for (auto& out : outputs)
            writers.push_back (out.writer.get());
        sum = render (proc, o, writers);
    }
    catch (...)
    {
        discard();
        throw;
    }
    for (auto& out : outputs)
    {
        out.writer.reset(); // finishes the file
        if (! out.temp.moveFileTo (out.target))
        {
            discard();
            throw Failure ("can't move the result to " + out.target.getFullPathName().toStdString());
        }
    }

    // One line: what was written, then the main output's length, levels and speed.
    const double rms = sum.samples > 0 ? std::sqrt (sum.sumSquares / (double) sum.samples) : 0.0;
    std::cout << outputs.front().target.getFullPathName();
    if (outputs.size() > 1)
        std::cout << " and " << outputs[1].target.getFileName() << " .. " << outputs.back().target.getFileName();
    std::cout << ": " << juce::String (sum.seconds, 2) << " s, peak " << dbfs (sum.peak) << ", RMS " << dbfs (rms) << ", "
              << juce::String (sum.seconds / std::max (sum.cpuSeconds, 1e-9), 1) << "x real time\n";
}

void snapshot (CorvaneProcessor& proc, const Options& o)
{
    const auto target = fileArg (o.snapshot);
    const auto error = cv::writePanelSnapshot (proc, target, o.scale, o.focus);
    if (error.isNotEmpty())
        throw Failure (error.toStdString());
    std::cout << target.getFullPathName() << ": the panel at " << o.scale << " %\n";
}

void run (const Options& o)
{
    CorvaneProcessor proc;
    setUp (proc, o);
    if (o.snapshot.isNotEmpty())
        snapshot (proc, o);
    if (o.stems.isNotEmpty())
    {
        // One render: the main output to main.wav (and to --out), each track's to trackN.wav.
        const auto dir = fileArg (o.stems);
        std::vector<juce::File> targets { dir.getChildFile ("main.wav") };
        for (int t = 0; t < cv::kNumTracks; ++t)
            targets.push_back (dir.getChildFile ("track" + juce::String (t + 1) + ".wav"));
        renderWav (proc, o, targets);
        if (o.out.isNotEmpty() && ! targets.front().copyFileTo (fileArg (o.out)))
            throw Failure ("can't write " + o.out.toStdString());
    }
    else if (o.out.isNotEmpty())
    {
        renderWav (proc, o, { fileArg (o.out) });
    }
}

} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
    {
        if (! cv::isValidUtf8 (argv[i]))
        {
            std::cerr << "corvane-render: argument " << i << " is not valid UTF-8: " << cv::readableText (argv[i]) << "\n";
            return 1;
        }
        args.add (juce::String::fromUTF8 (argv[i]));
    }
    try
    {
        const auto options = parse (args);
        if (options.help)
            std::cout << kUsage;
        if (options.listKits)
            listKits();
        if (options.listParams)
            listParams();
        if (options.out.isNotEmpty() || options.stems.isNotEmpty() || options.snapshot.isNotEmpty())
            run (options);
        return 0;
    }
    catch (const Failure& e)
    {
        std::cerr << "corvane-render: " << e.what() << "\n";
        return 1;
    }
    catch (const std::exception& e)
    {
        std::cerr << "corvane-render: " << e.what() << "\n";
        return 1;
    }
}
