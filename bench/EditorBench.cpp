// The editor: how long its window takes to open, how long one full repaint of the panel takes at
// 100 % and 150 %, what one frame of the panel costs while a kit plays and when nothing changed,
// and how much memory the decoded images hold. Measured off-screen: a repaint is the window
// painted into an image, as a host's paint of an uncovered window.
#include "BenchHelpers.h"
#include "editor/Drawing.h"
#include "editor/EditorResources.h"
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{

double megabytes (const juce::Image& image)
{
    return image.isValid() ? (double) image.getWidth() * image.getHeight() * 4.0 / (1024.0 * 1024.0) : 0.0;
}

std::unique_ptr<CorvaneEditor> openEditor (CorvaneProcessor& proc)
{
    return std::unique_ptr<CorvaneEditor> (dynamic_cast<CorvaneEditor*> (proc.createEditorIfNeeded()));
}

// An instance as a host or the standalone app makes it: the editor's images start decoding
// in the background.
std::unique_ptr<CorvaneProcessor> hostInstance()
{
    auto proc = std::make_unique<CorvaneProcessor>();
    proc->prepareEditorResources();
    return proc;
}

// Drops the instance and with it everything decoded for its editor, so that the next
// iteration starts as a new session does.
void endSession (std::unique_ptr<CorvaneProcessor>& proc)
{
    proc.reset();
    cv::ui::releaseUnusedAssets();
}

// The standalone app's case: the window opens as soon as the instance is made, while its
// images are still decoding. Also reports what the decoded images kept while the window is
// open take (the wear plate is let go once the legend is printed), and the legend itself.
void editorOpenCold (benchmark::State& state)
{
    double images = 0.0, legend = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto proc = hostInstance();
        state.ResumeTiming();
        auto editor = openEditor (*proc);
        benchmark::DoNotOptimize (editor.get());
        state.PauseTiming();
        proc->editorResources->waitUntilDecoded();
        cv::ui::releaseUnusedAssets();
        images = cv::ui::decodedAssetMegabytes();
        legend = megabytes (editor->panel->print);
        editor.reset();
        endSession (proc);
        state.ResumeTiming();
    }
    state.counters["images_MB"] = images;
    state.counters["legend_MB"] = legend;
}

// A host's case: the instance was made (a song loaded) a while before its window first opens.
void editorOpenFirst (benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto proc = hostInstance();
        proc->editorResources->waitUntilDecoded();
        state.ResumeTiming();
        auto editor = openEditor (*proc);
        benchmark::DoNotOptimize (editor.get());
        state.PauseTiming();
        editor.reset();
        endSession (proc);
        state.ResumeTiming();
    }
}

// Opening again: the images and the legend are kept while the instance lives.
void editorOpenWarm (benchmark::State& state)
{
    auto proc = hostInstance();
    auto keep = openEditor (*proc);
    for (auto _ : state)
    {
        state.PauseTiming();
        keep.reset();
        state.ResumeTiming();
        keep = openEditor (*proc);
        benchmark::DoNotOptimize (keep.get());
    }
    keep.reset();
    endSession (proc);
}

// One repaint of the whole window at `percent`, its size already shown once (as for every
// repaint but the first after a resize).
void panelRepaint (benchmark::State& state, int percent)
{
    CorvaneProcessor proc;
    auto editor = openEditor (proc);
    const double s = percent / 100.0;
    editor->setSize ((int) std::lrint (1630.0 * s), (int) std::lrint (860.0 * s));
    juce::Image canvas (juce::Image::RGB, editor->getWidth(), editor->getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (canvas);
        editor->paintEntireComponent (g, true);
    }
}

void panelRepaint100 (benchmark::State& state) { panelRepaint (state, 100); }
void panelRepaint150 (benchmark::State& state) { panelRepaint (state, 150); }

// The first repaint at a new size (while the corner is dragged), around 150 %: the plate and
// its legend are laid together again for the new size.
void panelResizeRepaint (benchmark::State& state)
{
    CorvaneProcessor proc;
    auto editor = openEditor (proc);
    juce::Image canvas (juce::Image::RGB, 2445, 1290, true);
    bool wider = false;
    for (auto _ : state)
    {
        wider = ! wider;
        editor->setSize (wider ? 2445 : 2426, wider ? 1290 : 1280);
        juce::Graphics g (canvas);
        editor->paintEntireComponent (g, true);
    }
}

// Collects the areas the components mark for repainting, as a window's peer does: attached to
// the top-level component, it is told of every repaint of every child, in window pixels.
struct DirtyAreas : juce::CachedComponentImage
{
    explicit DirtyAreas (juce::Component& c) : owner (c) {}

    juce::Component& owner;
    juce::RectangleList<int> areas;

    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        areas.add (owner.getLocalBounds());
        return true;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.add (area);
        return true;
    }
    void releaseResources() override {}
};

// The panel of a processor playing "Break Cut" (or stopped), in a window of `percent`. A frame is
// what the 33 ms refresh costs on the message thread: the refresh itself, then the paint of the
// areas it marked, clipped to them, into an image of the window's size.
struct PanelFrames
{
    static constexpr int kBreakCut = 2;
    static constexpr int kBlocksPerFrame = 3; // 32 ms of audio at 48 kHz

    cv::bench::HostedProcessor host;
    std::unique_ptr<CorvaneEditor> editor;
    DirtyAreas* dirty = nullptr;
    juce::Image canvas;
    double paintedPixels = 0.0;

    PanelFrames (int percent, bool playing)
    {
        host.kit (kBreakCut);
        host.head.playing = playing;
        editor = openEditor (*host.proc);
        const double s = percent / 100.0;
        editor->setSize ((int) std::lrint (1630.0 * s), (int) std::lrint (860.0 * s));
        canvas = juce::Image (juce::Image::RGB, editor->getWidth(), editor->getHeight(), true);
        editor->setVisible (true); // as in a host's window: repaints of hidden components are dropped
        dirty = new DirtyAreas (*editor);
        editor->setCachedComponentImage (dirty); // owned by the editor
        for (int i = 0; i < 100; ++i) // a second of sound: meters, play head and steps are moving
            host.block();
        {
            juce::Graphics g (canvas);
            editor->paintEntireComponent (g, true);
        }
        for (int i = 0; i < 20; ++i) // the last changes of the start settle
            frame();
        paintedPixels = 0.0;
    }

    void audio()
    {
        for (int i = 0; i < kBlocksPerFrame; ++i)
            host.block();
    }

    void frame()
    {
        refresh();
        paintMarked();
    }

    // The timer's callback: follows the processor and marks what changed for repainting.
    void refresh()
    {
        dirty->areas.clear();
        editor->panel->refresh (false);
    }

    // What the window's peer does next: paints the marked areas.
    void paintMarked()
    {
        if (dirty->areas.isEmpty())
            return;
        dirty->areas.clipTo (canvas.getBounds());
        for (const auto& r : dirty->areas)
            paintedPixels += (double) r.getWidth() * r.getHeight();
        juce::Graphics g (canvas);
        g.reduceClipRegion (dirty->areas);
        editor->paintEntireComponent (g, true);
    }

    double paintedShare (benchmark::IterationCount frames) const
    {
        return paintedPixels / ((double) canvas.getWidth() * canvas.getHeight() * (double) std::max<benchmark::IterationCount> (frames, 1));
    }
};

void panelFramePlaying (benchmark::State& state, int percent)
{
    PanelFrames panel (percent, true);
    for (auto _ : state)
    {
        state.PauseTiming();
        panel.audio();
        state.ResumeTiming();
        panel.frame();
    }
    state.counters["painted_pct"] = 100.0 * panel.paintedShare (state.iterations());
}

void panelFrame100 (benchmark::State& state) { panelFramePlaying (state, 100); }
void panelFrame150 (benchmark::State& state) { panelFramePlaying (state, 150); }

// CPU time of the calling thread, in milliseconds.
double threadMs()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return 1000.0 * (double) t.tv_sec + (double) t.tv_nsec / 1.0e6;
}

double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    const auto mid = v.begin() + (std::ptrdiff_t) (v.size() / 2);
    std::nth_element (v.begin(), mid, v.end());
    return *mid;
}

// Tick by tick while "Break Cut" plays at 100 %: the refresh alone (the timer's callback) and the
// refresh with the paint of what it marked, each tick timed on its own; the medians are reported.
void panelRefreshTicks100 (benchmark::State& state)
{
    PanelFrames panel (100, true);
    std::vector<double> refresh, frame;
    for (auto _ : state)
    {
        panel.audio();
        const double t0 = threadMs();
        panel.refresh();
        const double t1 = threadMs();
        panel.paintMarked();
        const double t2 = threadMs();
        refresh.push_back (t1 - t0);
        frame.push_back (t2 - t0);
        state.SetIterationTime ((t1 - t0) / 1000.0);
    }
    state.counters["refresh_median_ms"] = median (refresh);
    state.counters["frame_median_ms"] = median (frame);
}

// Nothing changes: the transport is stopped and nobody touches the panel.
void panelFrameUnchanged (benchmark::State& state)
{
    PanelFrames panel (100, false);
    for (auto _ : state)
        panel.frame();
    state.counters["painted_pct"] = 100.0 * panel.paintedShare (state.iterations());
}

} // namespace

BENCHMARK (editorOpenCold)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (editorOpenFirst)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (editorOpenWarm)->Unit (benchmark::kMillisecond)->Iterations (5);
BENCHMARK (panelRepaint100)->Unit (benchmark::kMillisecond);
BENCHMARK (panelRepaint150)->Unit (benchmark::kMillisecond);
BENCHMARK (panelResizeRepaint)->Unit (benchmark::kMillisecond);
BENCHMARK (panelFrame100)->Unit (benchmark::kMillisecond);
BENCHMARK (panelFrame150)->Unit (benchmark::kMillisecond);
BENCHMARK (panelFrameUnchanged)->Unit (benchmark::kMillisecond);
// 300 ticks: ten seconds of the song, so the play head crosses every page of the pattern.
BENCHMARK (panelRefreshTicks100)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (300);
