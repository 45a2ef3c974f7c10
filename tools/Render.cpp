// corvane-render: runs the instrument the way a host does (prepare, blocks with an advancing
// play head, MIDI) and writes what it plays to a WAV file.
#include "plugin/PluginProcessor.h"
#include "plugin/Presets.h"
#include "plugin/FactoryKits.h"
#include "plugin/MidiExport.h"
#include "plugin/OfflineRender.h"
#include "samples/Utf8.h"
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

// Turns the command line into one run of the processor. main checks the arguments' encoding, parse
// fills an Options, and run creates a single CorvaneProcessor that setUp configures before
// snapshot and renderFiles use it in turn. The set-up order matters: the kit or preset first, then
// the samples, then a wait for the loader, and the parameter values last. Bad input found here is
// thrown as a Failure, which main prints as one line before returning 1. The message loop has to
// be pumped while samples load, because this thread is the message thread.
constexpr int kLoadTimeoutMs = 60000;
constexpr double kMaxTailSeconds = 60.0;
constexpr const char* kUsage =
    "usage: corvane-render [--kit N | --kit-name NAME | --preset FILE|NAME] [--sample T=PATH]...\n"
    "                      [--param ID=VALUE]... [--bpm 124] [--bars 4] [--rate 48000] [--block 512]\n"
    "                      [--automate ID=FROM:TO]... [--tail 2] [--mono] [--midi FILE.mid]\n"
    "                      [--bits 16|24|32] [--out FILE.wav] [--stems DIR] [--midi-out FILE.mid]\n"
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
    // Looked up through parameter() just before the render, so an unknown ID fails there and not
    // while parsing.
    juce::String id;
    float from = 0.0f, to = 0.0f;
};

// The command line after parsing. An empty string means the option was not given, and that is how
// run and renderFiles choose what to produce.
struct Options
{
    // Counted from 1, as typed and as --list-kits prints it; setUp subtracts 1 before it indexes
    // the presets.
    std::optional<int> kit;
    juce::String kitName, preset, midi, out, snapshot, stems, midiOut, focus;
    // Track index from 0 and path: parse has already subtracted 1 from the track typed.
    std::vector<std::pair<int, juce::String>> samples;
    std::vector<std::pair<juce::String, float>> params;
    std::vector<Automation> automations;
    double bpm = 124.0, rate = 48000.0, tail = 2.0;
    int bars = 4, block = 512, bits = 16, scale = 100;
    bool mono = false, listKits = false, listParams = false, help = false;
};

// Reads the whole text as one number. strtod stops at the first character it can't use, so "12x"
// leaves end short of the string's end and is refused, as are empty text, "nan", "inf" and an
// overflow such as 1e999.
double number (const juce::String& option, const juce::String& text)
{
    const auto s = text.trim().toStdString();
    char* end = nullptr;
    const double v = std::strtod (s.c_str(), &end);
    if (s.empty() || end != s.c_str() + s.size() || ! std::isfinite (v))
        throw Failure (option.toStdString() + " needs a number, not '" + text.toStdString() + "'");
    return v;
}

// Goes through number(), so "4.0" and "4" both give 4 while "4.5" is refused. The limits are
// inclusive, and checking them before the cast keeps the conversion to int within range.
int wholeIn (const juce::String& option, const juce::String& text, int lo, int hi)
{
    const double v = number (option, text);
    if (v != std::floor (v) || v < lo || v > hi)
        throw Failure (option.toStdString() + " takes a whole number from " + std::to_string (lo) + " to "
                       + std::to_string (hi));
    return (int) v;
}

// Splits at the first '=', so a path may contain more of them: "3=a=b.wav" gives "3" and
// "a=b.wav".
std::pair<juce::String, juce::String> splitPair (const juce::String& option, const juce::String& text)
{
    const int eq = text.indexOfChar ('=');
    // indexOfChar gives -1 when there is no '=', so eq <= 0 covers both a missing sign and an
    // empty key; the second test covers an empty value.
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

// Takes "ID=0.2:0.8" apart into an ID, from 0.2 and to 0.8. The split is at the first colon, so
// "ID=0:0.5:1" fails in number() on "0.5:1". FROM may be larger than TO, for a falling line.
Automation automation (const juce::String& option, const juce::String& text)
{
    const auto [id, range] = splitPair (option, text);
    const int colon = range.indexOfChar (':');
    if (colon <= 0 || colon == range.length() - 1)
        throw Failure (option.toStdString() + " takes ID=FROM:TO, not '" + text.toStdString() + "'");
    return { id, normalised (option, id, range.substring (0, colon)),
             normalised (option, id, range.substring (colon + 1)) };
}

// Goes through the arguments once, left to right. A repeated single-value option keeps its last
// value, while --sample, --param and --automate add up in the order given. The checks that involve
// several options come after the loop, once all are known.
Options parse (const juce::StringArray& args)
{
    Options o;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        // Consumes the argument after the option by advancing the loop's own i, so it must be
        // called exactly once per option that takes a value. The reference a still names the
        // option afterwards, which the error texts rely on.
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
            // The range check alone would let 17 or 20 through, hence the second test.
            o.bits = wholeIn (a, value(), 16, 32);
            if (o.bits != 16 && o.bits != 24 && o.bits != 32)
                throw Failure ("--bits takes 16, 24 or 32");
        }
        else if (a == "--mono") o.mono = true;
        else if (a == "--midi") o.midi = value();
        else if (a == "--out") o.out = value();
        else if (a == "--stems") o.stems = value();
        else if (a == "--midi-out") o.midiOut = value();
        else if (a == "--snapshot") o.snapshot = value();
        else if (a == "--scale") o.scale = wholeIn (a, value(), 60, 150);
        else if (a == "--focus") o.focus = value();
        else if (a == "--list-kits") o.listKits = true;
        else if (a == "--list-params") o.listParams = true;
        else if (a == "--help" || a == "-h") o.help = true;
        else throw Failure ("unknown option '" + a.toStdString() + "' (see --help)");
    }
    // The three options each choose the starting sound, so at most one may be given. With none,
    // setUp applies no preset and the processor keeps the state it was constructed with.
    const int sources = (o.kit ? 1 : 0) + (o.kitName.isNotEmpty() ? 1 : 0) + (o.preset.isNotEmpty() ? 1 : 0);
    if (sources > 1)
        throw Failure ("choose one of --kit, --kit-name and --preset");
    if (o.out.isEmpty() && o.stems.isEmpty() && o.midiOut.isEmpty() && o.snapshot.isEmpty() && ! o.listKits
        && ! o.listParams && ! o.help)
        throw Failure ("--out FILE.wav, --stems DIR or --midi-out FILE.mid is required (see --help)");
    return o;
}

// getChildFile returns an absolute path unchanged, so only relative ones are resolved against the
// working directory.
juce::File fileArg (const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (path); }

// Levenshtein distance ignoring case, with one row of the table kept instead of the whole. After
// round i, row[j] is the number of edits that turn the first i characters of a into the first j of
// b: "cutof" to "cutoff" gives 1.
int editDistance (const juce::String& a, const juce::String& b)
{
    std::vector<int> row ((size_t) b.length() + 1);
    for (int j = 0; j <= b.length(); ++j)
        row[(size_t) j] = j;
    for (int i = 1; i <= a.length(); ++i)
    {
        // The value up and to the left, saved before row[0] is overwritten; each inner step then
        // passes its old row[j] on through up.
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.length(); ++j)
        {
            const int up = row[(size_t) j];
            // The cheapest of dropping a character of a, inserting one of b, or going diagonally,
            // which is free when the two characters match and costs 1 otherwise.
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

// Suggestions for a mistyped ID: sorts the full list by distance and names the first three. The
// sort is stable, so equal distances stay in the order of allParamIds().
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
        // Unsigned subtraction gives the right elapsed time even if the millisecond counter wraps
        // round to zero during the wait.
        if (juce::Time::getMillisecondCounter() - start > (juce::uint32) kLoadTimeoutMs)
            throw Failure ("timed out waiting for the samples to load");
        // Pumps messages instead of sleeping, so that work posted to this thread gets done while
        // the loader runs.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    // Only tracks named by --sample are checked, so a message on another track doesn't stop the
    // run.
    for (const auto& [track, path] : o.samples)
    {
        // Held while the message is both tested and copied into the error text; released again for
        // each track.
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

    // After the preset, so that a sample from the command line replaces the one the kit put on
    // that track.
    for (const auto& [track, path] : o.samples)
        proc.bank.loadFile (track, fileArg (path));
    waitForSamples (proc, o);

    // Last, so these values win over those of the kit or preset. If an ID is repeated, the later
    // value stays.
    for (const auto& [id, value] : o.params)
        parameter (proc, id).setValueNotifyingHost (value);
}

// The MIDI file's events along the transport, time stamps in seconds.
juce::MidiMessageSequence midiEvents (const juce::String& path)
{
    juce::FileInputStream in (fileArg (path));
    juce::MidiFile file;
    if (! in.openedOk() || ! file.readFrom (in))
        throw Failure ("can't read the MIDI file " + path.toStdString());
    // Uses the tempo events in the file itself, so --bpm has no part in these times. It must come
    // before the tracks are copied, or the merged sequence would hold ticks.
    file.convertTimestampTicksToSeconds();
    juce::MidiMessageSequence events;
    for (int t = 0; t < file.getNumTracks(); ++t)
        events.addSequence (*file.getTrack (t), 0.0);
    events.sort();
    return events;
}

// Full scale is 1.0, so 0.5 reads "-6.0 dBFS". Silence has no logarithm and gets its own text.
juce::String dbfs (double v) { return v > 0.0 ? juce::String (20.0 * std::log10 (v), 1) + " dBFS" : "-inf dBFS"; }

// Renders as the options say: the main output to --out, or the four outputs to --stems, and
// the sequencer's hits to --midi-out; one line sums it up.
void renderFiles (CorvaneProcessor& proc, const Options& o)
{
    cv::OfflineRender job;
    job.bpm = o.bpm;
    job.rate = o.rate;
    job.tail = o.tail;
    job.bars = o.bars;
    job.block = o.block;
    job.mono = o.mono;
    job.bits = o.bits;
    job.stems = o.stems.isNotEmpty();
    job.collectTriggers = o.midiOut.isNotEmpty();
    if (o.midi.isNotEmpty())
        job.midi = midiEvents (o.midi);
    // The job keeps a pointer to the processor's parameter, so proc must outlive it. An unknown ID
    // throws here, before anything is rendered.
    for (const auto& a : o.automations)
        job.automations.push_back ({ &parameter (proc, a.id), a.from, a.to });
    // -1 means no progress has been printed; the line is cleared later only if this has changed.
    int shownPercent = -1;
    // Only when stderr is a terminal, so that redirected output isn't filled with carriage
    // returns. The callback holds a reference to the local shownPercent and must not be called
    // after this function returns.
    if (isatty (STDERR_FILENO) != 0)
        job.progress = [&shownPercent] (double done)
        {
            const int percent = (int) (100.0 * done);
            if (percent != shownPercent)
                std::cerr << "\rrendering " << percent << "%" << std::flush;
            shownPercent = percent;
        };

    // One render: with stems, the main output to DIR/main.wav (and to --out), each track's to
    // DIR/trackN.wav.
    std::vector<juce::File> targets;
    if (job.stems)
    {
        const auto dir = fileArg (o.stems);
        targets.push_back (dir.getChildFile ("main.wav"));
        for (int t = 0; t < cv::kNumTracks; ++t)
            targets.push_back (dir.getChildFile ("track" + juce::String (t + 1) + ".wav"));
    }
    else if (o.out.isNotEmpty())
    {
        targets.push_back (fileArg (o.out));
    }
    // targets is empty when only --midi-out was asked for; the render still runs, to collect the
    // triggers.
    const auto result = cv::renderToFiles (proc, job, targets);
    // Blanks the progress text, at most the 14 characters of "rendering 100%", before an error or
    // the summary is printed.
    if (shownPercent >= 0)
        std::cerr << "\r              \r";
    if (result.error.isNotEmpty())
        throw Failure (result.error.toStdString());
    if (job.stems && o.out.isNotEmpty() && ! targets.front().copyFileTo (fileArg (o.out)))
        throw Failure ("can't write " + o.out.toStdString());
    if (job.collectTriggers && ! cv::writeMidiFile (cv::triggersToMidi (result.triggers, o.bpm, o.rate), fileArg (o.midiOut)))
        throw Failure ("can't write the MIDI file " + o.midiOut.toStdString());

    // One line: what was written, then the main output's length, levels and speed.
    juce::StringArray written;
    if (! targets.empty())
        written.add (targets.front().getFullPathName()
                     + (targets.size() > 1 ? " and " + targets[1].getFileName() + " .. " + targets.back().getFileName() : ""));
    if (job.collectTriggers)
        written.add (fileArg (o.midiOut).getFullPathName());
    // The speed is seconds of audio per second of processing: 8 s rendered in 0.5 s shows "16.0x".
    // The lower bound of 1e-9 avoids a division by zero.
    std::cout << written.joinIntoString (", ") << ": " << juce::String (result.seconds, 2) << " s, peak "
              << dbfs (result.peak) << ", RMS " << dbfs (result.rms) << ", "
              << juce::String (result.seconds / std::max (result.cpuSeconds, 1e-9), 1) << "x real time\n";
}

// Relies on setUp having waited for the samples, which writePanelSnapshot needs loaded. An empty
// error string means success.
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
    // The picture comes first and plays the pattern on the same processor that is rendered next;
    // if it fails, the Failure skips the render.
    if (o.snapshot.isNotEmpty())
        snapshot (proc, o);
    if (o.out.isNotEmpty() || o.stems.isNotEmpty() || o.midiOut.isNotEmpty())
        renderFiles (proc, o);
}

} // namespace

int main (int argc, char** argv)
{
    // Declared first so that it is destroyed last, after the processor that run creates; the
    // message loop used while loading needs it too.
    juce::ScopedJuceInitialiser_GUI juceInit;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
    {
        // Checked before the conversion, since fromUTF8 expects valid UTF-8. The printed position
        // counts from 1, the program's name being argument 0.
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
        // Listings and help need no processor, so one is created only when there is something to
        // write.
        if (options.out.isNotEmpty() || options.stems.isNotEmpty() || options.midiOut.isNotEmpty()
            || options.snapshot.isNotEmpty())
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
