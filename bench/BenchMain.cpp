// Runs every benchmark, then prints the summary table that bench/RESULTS.md keeps.
//   corvane_bench [--results=FILE] [any Google Benchmark flag]
// The processor's memory is measured first, in a fresh copy of this program (--memory-probe).
#include "BenchHelpers.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// VmRSS and VmHWM of this process in kB.
struct Memory
{
    long rss = 0, peak = 0;
};

// A field that /proc/self/status doesn't give stays 0, as both do when the file can't be opened.
Memory readMemory()
{
    Memory m;
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
    {
        // rfind with position 0 tests for a prefix only. The 6 skips "VmRSS:" or "VmHWM:", both
        // six characters; atol then passes over the padding and stops at the unit, so "VmRSS:
        // 20480 kB" gives 20480.
        if (line.rfind ("VmRSS:", 0) == 0)
            m.rss = std::atol (line.c_str() + 6);
        else if (line.rfind ("VmHWM:", 0) == 0)
            m.peak = std::atol (line.c_str() + 6);
    }
    return m;
}

// A processor with its tracks emptied, prepared and rendering: how much memory it holds
// (resident growth once settled) and how high it went (peak growth). Prints "rss peak" in kB.
int memoryProbe()
{
    // Taken after main has initialised JUCE, so what that costs isn't counted as the processor's.
    const auto before = readMemory();
    {
        auto proc = std::make_unique<CorvaneProcessor>();
        for (int t = 0; t < cv::kNumTracks; ++t)
            proc->bank.clear (t);
        proc->prepareToPlay (cv::bench::kRate, cv::bench::kBlock);
        cv::bench::pumpUntil ([&] { return cv::bench::bankIdle (proc->bank); });
        juce::AudioBuffer<float> buffer (2, cv::bench::kBlock);
        juce::MidiBuffer midi;
        // 20 blocks are 10240 frames, about 213 ms of audio. Pages become resident only once
        // touched, so memory used just while rendering would be missed without this.
        for (int i = 0; i < 20; ++i)
            proc->processBlock (buffer, midi);
        // Whatever Init had started loading is retired by now; let the bank free it.
        proc->bank.sweep (proc->bank.audioBlocks.load() + 100, juce::Time::getMillisecondCounter() + 100000);
        // Read inside the block, while the processor and its buffers are still alive. The peak is
        // a high-water mark that never falls, so its growth counts only what went above the
        // highest point reached before the processor was made.
        const auto after = readMemory();
        // runMemoryProbe parses this: two numbers separated by one space, on the last line of the
        // output. Anything printed after it would make the parent read the wrong line.
        std::printf ("%ld %ld\n", after.rss - before.rss, after.peak - before.peak);
    }
    return 0;
}

// Starts this program again with --memory-probe and reads the figures it prints. Both stay -1 when
// the child can't start or its last line isn't two words; summary shows a negative rss as "not
// measured".
Memory runMemoryProbe (const char* self)
{
    Memory m { -1, -1 };
    juce::ChildProcess child;
    // Passing the arguments as an array keeps a program path with spaces in one piece.
    if (! child.start (juce::StringArray { juce::File (self).getFullPathName(), "--memory-probe" }))
        return m;
    // Blocks until the child closes its output, so the probe is over before the parent goes on.
    const auto out = child.readAllProcessOutput().trim();
    // Only the last line counts, since JUCE or the libraries may log before it. Without a line
    // break fromLastOccurrenceOf returns the whole text, so a lone "20480 30720" still splits into
    // two words.
    const auto words = juce::StringArray::fromTokens (out.fromLastOccurrenceOf ("\n", false, false), " ", "");
    if (words.size() == 2)
    {
        m.rss = words[0].getLargeIntValue();
        m.peak = words[1].getLargeIntValue();
    }
    return m;
}

// Prints Google Benchmark's usual lines and keeps each run for the summary.
class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    // Keyed by the bare function name, without suffixes such as "/iterations:5", so the summary
    // can look up "editorOpenCold" directly. A later run with the same function name replaces the
    // earlier one.
    std::map<std::string, Run> runs;

    void ReportRuns (const std::vector<Run>& reports) override
    {
        // A single run stands for itself; of repetitions, the median stands for all.
        for (const auto& r : reports)
        {
            // A failed run isn't kept, so the summary lists it as "not run" instead of showing a
            // meaningless time.
            if (r.error_occurred)
                continue;
            const bool repeated = r.repetitions > 1;
            // With --benchmark_repetitions=5 the five single runs and the mean and deviation are
            // passed over and only the median is stored. Without repetitions there are no
            // aggregates, so the one iteration run is taken.
            if ((r.run_type == Run::RT_Iteration && ! repeated)
                || (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median"))
                runs[r.run_name.function_name] = r;
        }
        // The base class does the console printing; without this call the benchmarks would run
        // silently.
        ConsoleReporter::ReportRuns (reports);
    }

    // Null when the benchmark was filtered out or failed, which callers turn into "not run" or
    // "not measured". The pointer refers into `runs` and holds as long as that entry does.
    const Run* find (const std::string& name) const
    {
        const auto it = runs.find (name);
        return it == runs.end() ? nullptr : &it->second;
    }
};

// The format must take exactly one double, so texts with several figures are joined from several
// calls. A result longer than 63 characters is cut off.
std::string fmt (const char* format, double v)
{
    char buf[64];
    std::snprintf (buf, sizeof (buf), format, v);
    return buf;
}

// Rate counters arrive here already divided by the run's time: 1000 blocks of 512 samples are
// 10.67 s of audio, and rendered in 0.1 CPU seconds they read as a realtime_x of about 107. A
// missing counter gives 0.
double counter (const benchmark::BenchmarkReporter::Run& r, const char* name)
{
    const auto it = r.counters.find (name);
    return it == r.counters.end() ? 0.0 : (double) it->second;
}

// Milliseconds per iteration, in the run's own clock (CPU or wall, as the benchmark asked).
double msPerIteration (const benchmark::BenchmarkReporter::Run& r)
{
    // The library names the clock in the run's name: "real_time" after UseRealTime, and nothing by
    // default, which means CPU time.
    const bool wall = r.run_name.time_type.find ("real") != std::string::npos;
    const double t = wall ? r.real_accumulated_time : r.cpu_accumulated_time;
    // The accumulated time is the total in seconds over all iterations: 0.6 s over 5 iterations
    // gives 120 ms. The lower bound of 1 avoids a division by zero.
    return 1000.0 * t / (double) std::max<benchmark::IterationCount> (r.iterations, 1);
}

// Finds the first line starting with `key` and returns what follows its first colon, without
// leading blanks. An empty key matches the first line, and a line without a colon is returned
// whole; the kernel release is read that way. "?" stands for an unreadable file or no match.
std::string firstLineOf (const char* path, const char* key)
{
    std::ifstream in (path);
    std::string line;
    while (std::getline (in, line))
        if (line.rfind (key, 0) == 0)
        {
            const auto colon = line.find (':');
            auto value = colon == std::string::npos ? line : line.substr (colon + 1);
            while (! value.empty() && (value[0] == ' ' || value[0] == '\t'))
                value.erase (0, 1);
            return value;
        }
    return "?";
}

// The system's load average over the last minute, as /proc/loadavg gives it.
std::string loadAverage()
{
    std::ifstream in ("/proc/loadavg");
    std::string first;
    in >> first;
    // /proc/loadavg begins with the one-minute figure, so the first word is enough; "?" where the
    // file can't be read.
    return first.empty() ? "?" : first;
}

// One stream expression runs through the preprocessor branches, and the NDEBUG branch, either way,
// ends it with the semicolon. Clang is tested first because it defines __GNUC__ as well. The
// memory size is divided as an integer, so 15900 MB shows as 15 GB.
std::string machine()
{
    std::ostringstream s;
    s << firstLineOf ("/proc/cpuinfo", "model name") << ", " << juce::SystemStats::getNumCpus() << " cores, "
      << juce::SystemStats::getMemorySizeInMegabytes() / 1024 << " GB; "
      << juce::SystemStats::getOperatingSystemName() << " (kernel "
      << firstLineOf ("/proc/sys/kernel/osrelease", "") << "); "
#if defined(__clang__)
      << "clang " << __clang_major__ << "." << __clang_minor__
#elif defined(__GNUC__)
      << "GCC " << __GNUC__ << "." << __GNUC_MINOR__
#endif
#ifdef NDEBUG
      << ", optimised build";
#else
      << ", unoptimised build";
#endif
    return s.str();
}

using Run = benchmark::BenchmarkReporter::Run;

#ifdef CORVANE_PEER_VERSION
// The macro must expand to a string literal. The name goes into table headings, row labels and
// goal texts alike.
const std::string kPeer = std::string ("fluidsynth ") + CORVANE_PEER_VERSION;
#else
const std::string kPeer = "fluidsynth";
#endif

// The engine cases the summary sets beside the peer's, in the order of the tables.
const std::vector<std::pair<const char*, const char*>> kEngineCases = {
    { "typicalKit", "typical kit (\"Break Cut\" playing)" },
    { "typicalKitOwnOutputs", "typical kit, every track on its own output" },
    { "nothingPlaying", "nothing playing (\"Init\", transport running)" },
    { "voiceWorstCase", "voice worst case" },
    { "voiceWorstCaseTransposed", "voice worst case transposed +7 st" },
    { "grainWorstCase", "grain worst case" },
};

// The real-time factor of a benchmark, 0 when it did not run.
double realTime (const CollectingReporter& reporter, const char* name)
{
    const auto* r = reporter.find (name);
    return r != nullptr ? counter (*r, "realtime_x") : 0.0;
}

// CPU time per stereo sample read (interpolated frame), in ns: the rendering thread's time for
// one output sample shared among the reads that made it.
double nsPerRead (const Run& r)
{
    // At 20x real time a CPU second makes 960000 output samples, so one takes about 1042 ns;
    // shared among 200 reads that is 5.2 ns each. Missing counters give 0, which callers must not
    // take for a fast result.
    const double reads = counter (r, "reads"), x = counter (r, "realtime_x");
    return reads > 0.0 && x > 0.0 ? 1e9 / (x * cv::bench::kRate * reads) : 0.0;
}

// Begins with a semicolon because it is appended to a row's label after the voice or grain count.
std::string readCost (const Run& r)
{
    return fmt ("; %.0f stereo reads per sample", counter (r, "reads")) + fmt (", %.1f ns each", nsPerRead (r));
}

// 90x over 40x gives "2.25"; a dash when either side is 0, that is, didn't run.
std::string ratio (double x, double of) { return x > 0.0 && of > 0.0 ? fmt ("%.2f", x / of) : std::string ("-"); }

// Each engine case as a multiple of the peer's two cases, all from this run.
std::string peerTable (const CollectingReporter& reporter)
{
    const double pattern = realTime (reporter, "fluidsynthPattern"), held = realTime (reporter, "fluidsynthHeldVoices");
    std::ostringstream s;
    s << "\n## Beside " << kPeer << "\n\n"
      << "Real-time factors from this run divided by the peer's: above 1, Corvane renders faster.\n\n"
      << "| Corvane | Real time | / " << kPeer << " pattern (" << (pattern > 0.0 ? fmt ("%.1fx", pattern) : "not run")
      << ") | / " << kPeer << " 18 voices (" << (held > 0.0 ? fmt ("%.1fx", held) : "not run") << ") |\n|---|---|---|---|\n";
    // A case that didn't run keeps its row, so the table has the same shape under a benchmark
    // filter.
    for (const auto& [name, what] : kEngineCases)
    {
        const double x = realTime (reporter, name);
        s << "| " << what << " | " << (x > 0.0 ? fmt ("%.1fx", x) : "not run") << " | " << ratio (x, pattern) << " | "
          << ratio (x, held) << " |\n";
    }
    return s.str();
}

// The speed goals beside this run's figures. `holds` is 1, 0, or -1 when a figure is missing.
struct Target
{
    std::string goal, measured;
    int holds;
};

// Each goal adds its row whether or not it was measured, so a filtered run shows what is still
// open instead of seeming to pass. The verdicts compare the unrounded figures, so 120.4 ms against
// a limit of 120 prints as "120 ms" and "no".
std::string targetTable (const CollectingReporter& reporter, const std::vector<cv::bench::LyingLoad>& lying,
                         const cv::bench::RestoreResult& restore)
{
    // The -1 becomes a dash in the last column, not a "no".
    auto missing = [] (const std::string& goal) { return Target { goal, "not measured", -1 }; };
    std::vector<Target> targets;

    // Speed goals are ratios to the peer's pattern figure of the same run: on this machine the
    // absolute figures swing by a third from run to run, the ratios by a few percent.
    const double pattern = realTime (reporter, "fluidsynthPattern");
    // With the kit at 90x and the pattern at 40x this prints "2.25 x (90.0x / 40.0x)", and a goal
    // of 2.0 holds because 90 >= 80. `extraHolds` brings in a second condition, whose wording
    // comes in `extra`; both must be met.
    auto atLeast = [&] (const char* name, const std::string& what, double goal, const std::string& extra = {},
                        bool extraHolds = true)
    {
        const double x = realTime (reporter, name);
        const std::string text = what + " >= " + fmt ("%.2f", goal) + " x " + kPeer + "'s pattern" + extra;
        targets.push_back (x > 0.0 && pattern > 0.0
                               ? Target { text, fmt ("%.2f x", x / pattern) + fmt (" (%.1fx", x) + fmt (" / %.1fx)", pattern),
                                          x >= goal * pattern && extraHolds }
                               : missing (text));
    };
    atLeast ("typicalKit", "Typical kit", 2.0);
    atLeast ("nothingPlaying", "Nothing playing", 5.0);
    if (const auto* r = reporter.find ("voiceWorstCase"))
    {
        // nsPerRead gives 0 when a counter is missing, which would pass the 5 ns limit; hence the
        // test for ns > 0 as well.
        const double ns = nsPerRead (*r);
        atLeast ("voiceWorstCase", "Voice worst case", 0.35, fmt (" and <= 5 ns per stereo read (%.1f ns)", ns), ns > 0.0 && ns <= 5.0);
    }
    else
        targets.push_back (missing ("Voice worst case >= 0.35 x " + kPeer + "'s pattern and <= 5 ns per stereo read"));
    atLeast ("grainWorstCase", "Grain worst case", 0.15);

    auto atMost = [&] (const char* name, const std::string& goal, const char* format, double limit)
    {
        const auto* r = reporter.find (name);
        targets.push_back (r != nullptr ? Target { goal, fmt (format, msPerIteration (*r)), msPerIteration (*r) <= limit }
                                        : missing (goal));
    };
    atMost ("analysisPerMinute", "Analysis <= 70 ms per minute of audio", "%.1f ms", 70.0);
    atMost ("loadFile60s", "A 60 s file ready to play <= 120 ms", "%.0f ms", 120.0);
    atMost ("editorOpenFirst", "Editor's first window in a session <= 250 ms", "%.0f ms", 250.0);
    const std::string imagesGoal = "Decoded editor images <= 25 MB";
    // The figure is a counter of the cold-open benchmark, set from its last iteration, so this
    // goal needs editorOpenCold to have run.
    if (const auto* r = reporter.find ("editorOpenCold"))
        targets.push_back ({ imagesGoal, fmt ("%.1f MB", counter (*r, "images_MB")), counter (*r, "images_MB") <= 25.0 });
    else
        targets.push_back (missing (imagesGoal));

    const std::string lyingGoal = "Each file whose header lies loads in < 50 ms with < 20 MB of resident peak growth";
    double slowest = 0.0, largest = 0.0;
    // An empty list must not count as measured, or the goal would hold with 0 ms and 0 MB. One
    // probe without a result likewise leaves the whole goal unmeasured, as the worst file may be
    // the one missing.
    bool allMeasured = ! lying.empty();
    for (const auto& l : lying)
    {
        allMeasured = allMeasured && l.measured;
        slowest = std::max (slowest, l.ms);
        largest = std::max (largest, l.peakMB);
    }
    // The slowest load and the largest growth may come from different files; each limit is checked
    // against its own worst case.
    targets.push_back (allMeasured ? Target { lyingGoal, fmt ("slowest %.1f ms", slowest) + fmt (", largest %.1f MB", largest),
                                              slowest < 50.0 && largest < 20.0 }
                                   : missing (lyingGoal));

    // What the last song's three samples take as they play (audio and image), and three images
    // pending per track at most: the restored description's, the queued one, the one decoding.
    const std::string restoreGoal = "100 songs restored while the loader is slow: resident growth < 3 playing samples "
                                    "+ 3 pending images per track";
    // The 9 is three tracks times three pending images. With 11 MB of audio and a 4 MB image per
    // sample the bound is 3 x 15 + 36 = 81 MB.
    const double restoreBound = 3.0 * (restore.audioMB + restore.imageMB) + 9.0 * restore.imageMB;
    targets.push_back (restore.measured ? Target { restoreGoal, fmt ("%.0f MB", restore.peakMB) + fmt (" (bound %.0f MB)", restoreBound),
                                                   restore.peakMB < restoreBound }
                                        : missing (restoreGoal));

    std::ostringstream s;
    s << "\n## Speed targets\n\n| Target | This run | Holds |\n|---|---|---|\n";
    for (const auto& t : targets)
        s << "| " << t.goal << " | " << t.measured << " | " << (t.holds < 0 ? "-" : t.holds > 0 ? "yes" : "no") << " |\n";
    return s.str();
}

// Collects label and result pairs in the order they are printed, then adds the peer and target
// tables. The small lambdas below each look up a benchmark by its function name, so renaming one
// in its own file turns its row into "not run" without any error.
std::string summary (const CollectingReporter& reporter, const Memory& memory,
                     const std::vector<cv::bench::LyingLoad>& lying, const cv::bench::RestoreResult& restore)
{
    std::vector<std::pair<std::string, std::string>> rows;
    // `what` is taken by value because the detail is appended to it. The detail is optional and is
    // tested first, since calling an empty std::function throws.
    auto rtf = [&] (const char* name, std::string what, const std::function<std::string (const Run&)>& detail = {})
    {
        std::string value = "not run";
        if (const auto* r = reporter.find (name))
        {
            value = fmt ("%.1fx real time", counter (*r, "realtime_x"));
            if (detail)
                what += detail (*r);
        }
        rows.emplace_back (what, value);
    };
    auto ms = [&] (const char* name, const std::string& what, const char* format)
    {
        const auto* r = reporter.find (name);
        rows.emplace_back (what, r != nullptr ? fmt (format, msPerIteration (*r)) : std::string ("not run"));
    };

    rtf ("typicalKit", "Engine, typical kit (\"Break Cut\" playing)");
    rtf ("typicalKitOwnOutputs", "Engine, typical kit with every track on its own output (four stereo outputs)");
    rtf ("nothingPlaying", "Engine, nothing playing (\"Init\", transport running, no voice)");
    rtf ("voiceWorstCase", "Engine, voice worst case (POLY, warp, filter, drive, crusher, sends)",
         [] (const Run& r) { return fmt (": %.0f voices held, the POLY limit", counter (r, "voices")) + readCost (r); });
    rtf ("voiceWorstCaseTransposed", "Engine, voice worst case transposed +7 st (every stretch head searches)",
         [] (const Run& r) { return fmt (": %.0f voices held", counter (r, "voices")) + readCost (r); });
    // The 120 is plain text, not read from the run, and has to follow the engine's grain limit by
    // hand.
    rtf ("grainWorstCase", "Engine, grain worst case (GRAIN, 1 s grains, max density, delay, reverb)",
         [] (const Run& r) { return fmt (": %.0f of 120 grains in use", counter (r, "grains")) + readCost (r); });
    rtf ("fluidsynthPattern", kPeer + ", drum, bass and stab pattern at 124 BPM (reverb and chorus off)",
         [] (const Run& r)
         { return fmt (": %.1f voices on average", counter (r, "voices_mean")) + fmt (", %.0f at most", counter (r, "voices_most")); });
    rtf ("fluidsynthHeldVoices", kPeer + ", sustained single-layer organ voices (reverb and chorus off)",
         [] (const Run& r) { return fmt (": %.0f voices", counter (r, "voices")); });
    // These rows report sound quality from counters; the time the benchmark took isn't shown.
    auto warp = [&] (const char* name, const std::string& what, const std::function<std::string (const Run&)>& show)
    {
        const auto* r = reporter.find (name);
        rows.emplace_back (what, r != nullptr ? show (*r) : std::string ("not run"));
    };
    warp ("warpTremolo", "WARP: a held 220 Hz sine stretched 1.55 times, level swing",
          [] (const Run& r) { return fmt ("%.2f dB", counter (r, "tremolo_db")); });
    warp ("warpChordTremolo", "WARP: a held chord C4 E4 G4 B4 stretched 1.55 times, level swing (50 ms windows)",
          [] (const Run& r) { return fmt ("%.2f dB", counter (r, "stretched_db")) + fmt (" (%.2f dB unstretched)", counter (r, "unstretched_db")); });
    // Both directions publish the same counter names, so one lambda serves them. The + flag keeps
    // the sign, telling sharp from flat.
    for (const auto& [name, what] : { std::pair { "warpPitchUp", "WARP: a 440 Hz sine transposed +12 st" },
                                      std::pair { "warpPitchDown", "WARP: a 440 Hz sine transposed -12 st" } })
        warp (name, what, [] (const Run& r)
              { return fmt ("%+.2f cents", counter (r, "cents")) + fmt (", %.2f %% of the energy off the note", counter (r, "sidebands_pct")); });
    warp ("warpBreakOnsets", "WARP: the factory break at 60 BPM, onsets found",
          [] (const Run& r) { return fmt ("%.0f", counter (r, "onsets")) + fmt (" (%.0f unstretched)", counter (r, "unstretched")); });
    ms ("analysisPerMinute", "Analysis", "%.1f ms per minute of audio");
    ms ("loadFile60s", "Load of a 60 s WAV file until it plays (decode, analysis)", "%.0f ms");
    ms ("loadFile60sCopied", "Load of a 60 s WAV file until its FLAC copy for the saved state is made", "%.0f ms");
    // Frames are cast to double because fmt takes nothing else; whole numbers stay exact up to
    // 2^53.
    for (const auto& l : lying)
        rows.emplace_back ("Load of a file whose header lies: " + l.what + " (until it plays or fails; resident peak growth; frames loaded)",
                           l.measured ? fmt ("%.1f ms", l.ms) + fmt ("; %.1f MB", l.peakMB) + fmt ("; %.0f", (double) l.frames)
                                      : std::string ("not measured"));
    rows.emplace_back ("100 songs restored one after another while the loader is slow (200 ms a request), each with three "
                       "embedded 30 s samples: resident growth at its highest; once settled; one sample's audio; its embedded image",
                       restore.measured ? fmt ("%.0f MB", restore.peakMB) + fmt ("; %.0f MB", restore.settledMB)
                                              + fmt ("; %.1f MB", restore.audioMB) + fmt ("; %.1f MB", restore.imageMB)
                                        : std::string ("not measured"));
    ms ("constructionWithInit", "Processor construction until \"Init\" is ready to play", "%.0f ms");
    ms ("editorOpenCold", "Editor open as the instance is made, its images decoding beside it (the standalone app's first window)", "%.0f ms");
    ms ("editorOpenFirst", "Editor's first window, the instance made earlier (images decoded ahead, legend printed)", "%.0f ms");
    ms ("editorOpenWarm", "Editor reopened (images and legend kept while the instance lives)", "%.1f ms");
    ms ("panelRepaint100", "Full repaint of the panel at 100 % (1630 x 860)", "%.1f ms");
    ms ("panelRepaint150", "Full repaint of the panel at 150 % (2445 x 1290)", "%.1f ms");
    ms ("panelResizeRepaint", "First full repaint at a new size, about 150 % (plate laid out again)", "%.1f ms");
    // Pairs the time per frame with the painted share of the window, because a frame's cost
    // depends on how much was marked for repainting.
    auto frame = [&] (const char* name, const std::string& what)
    {
        const auto* r = reporter.find (name);
        rows.emplace_back (what, r != nullptr ? fmt ("%.2f ms", msPerIteration (*r)) + fmt (", %.1f %% of the window repainted", counter (*r, "painted_pct"))
                                              : std::string ("not run"));
    };
    frame ("panelFrame100", "Panel frame, \"Break Cut\" playing, 100 % (refresh, then repaint of what changed)");
    frame ("panelFrame150", "Panel frame, \"Break Cut\" playing, 150 %");
    frame ("panelFrameUnchanged", "Panel frame when nothing changed, 100 %");
    // Read from the counters because the benchmark's own time covers the refresh alone, and a
    // median isn't pulled up by a few slow ticks. Unlike the rows above, this one is left out when
    // the benchmark didn't run.
    if (const auto* r = reporter.find ("panelRefreshTicks100"))
        rows.emplace_back ("Panel refresh per 33 ms tick, \"Break Cut\" playing, 100 %: median tick of the refresh alone; with the repaint",
                           fmt ("%.2f ms", counter (*r, "refresh_median_ms")) + fmt ("; %.2f ms", counter (*r, "frame_median_ms")));
    // Takes its counters from the cold-open run already listed above; also left out when that
    // didn't run.
    if (const auto* r = reporter.find ("editorOpenCold"))
        rows.emplace_back ("Editor images kept decoded while its window is open (16 images, the wear plate let go; the legend)",
                           fmt ("%.1f MB", counter (*r, "images_MB")) + fmt ("; %.1f MB", counter (*r, "legend_MB")));
    // The probe reports kB, so 20480 shows as 20.0 MB.
    rows.emplace_back ("Processor memory without samples (resident growth; peak growth)",
                       memory.rss < 0 ? std::string ("not measured")
                                      : fmt ("%.1f MB", memory.rss / 1024.0) + fmt ("; peak %.1f MB", memory.peak / 1024.0));

    std::ostringstream s;
    s << "| Measure | Result |\n|---|---|\n";
    for (const auto& [what, value] : rows)
        s << "| " << what << " | " << value << " |\n";
    s << peerTable (reporter) << targetTable (reporter, lying, restore);
    return s.str();
}

} // namespace

// Works in two roles. Given a probe flag, it takes one measurement, prints it for the parent
// process and ends. Otherwise it runs the probes as child processes, then the benchmarks in this
// process, and puts both into one summary, printed and, with --results, written to a file.
int main (int argc, char** argv)
{
    // Must come before the probes and benchmarks, which create processors and editors and run the
    // message loop, and lasts until main returns.
    juce::ScopedJuceInitialiser_GUI juceInit;

    std::string resultsFile;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i)
    {
        // The probe flags return before anything else starts, so a child never runs benchmarks or
        // starts children of its own.
        if (std::strcmp (argv[i], "--memory-probe") == 0)
            return memoryProbe();
        if (std::strcmp (argv[i], "--restore-probe") == 0)
            return cv::bench::restoreProbe();
        // 14 is the length of "--lying-probe=", so the number starts right behind it; the 10 for
        // "--results=" below works the same way.
        if (std::strncmp (argv[i], "--lying-probe=", 14) == 0)
            return cv::bench::lyingProbe (std::atoi (argv[i] + 14));
        if (std::strncmp (argv[i], "--results=", 10) == 0)
            resultsFile = argv[i] + 10;
        else
            args.push_back (argv[i]);
    }
    // args still begins with the program name, as Initialize expects. It removes the flags it
    // knows and lowers `count`, so from here `count` is valid and args.size() is not. Whatever is
    // left besides the name is an unknown flag and ends the program.
    int count = (int) args.size();
    benchmark::Initialize (&count, args.data());
    if (benchmark::ReportUnrecognizedArguments (count, args.data()))
        return 1;

    // Read before the probes and benchmarks add load of their own, so a high figure points to
    // other work on the machine.
    const auto loadBefore = loadAverage();
    const auto memory = runMemoryProbe (argv[0]);
    const auto lying = cv::bench::runLyingProbes (argv[0]);
    const auto restore = cv::bench::runRestoreProbe (argv[0]);

    CollectingReporter reporter;
    // The reporter passed in takes the place of the library's default console output and collects
    // the runs that summary needs afterwards.
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    const auto table = summary (reporter, memory, lying, restore);
    const auto where = machine() + "; load average " + loadBefore + " at the start, " + loadAverage() + " at the end";
    // The texts go through %s and not into the format string, because the table itself contains
    // percent signs, as in "100 %".
    std::printf ("\nCorvane benchmarks, 512-sample blocks at 48 kHz; real-time factor = audio seconds / CPU seconds\n"
                 "on %s\n\n%s",
                 where.c_str(), table.c_str());

    if (! resultsFile.empty())
    {
        // Opening the stream empties an existing file, so each run replaces the results
        // completely. A relative path counts from the working directory.
        std::ofstream out (resultsFile);
        out << "# Benchmark results\n\n"
            << "The latest `make bench` run (" << juce::Time::getCurrentTime().formatted ("%Y-%m-%d").toStdString()
            << "), written by `corvane_bench --results=bench/RESULTS.md`. Real-time factor = audio seconds "
               "rendered per CPU second of the rendering thread, 512-sample blocks at 48 kHz, one core. The peer, "
            << kPeer << ", renders in the same process on the same terms through libfluidsynth, with Debian's "
               "TimGM6mb General MIDI sound font and its default interpolation.\n\n"
            << "Machine: " << where << ".\n\n"
            << table;
        std::printf ("\nWritten to %s\n", resultsFile.c_str());
    }
    return 0;
}
