/*
 * Two threads decode the editor's images into `held`, while a window may already be asking for the
 * legend, which is kept in `print` once rendered. One mutex guards the flags, the thread count,
 * `held` and `print`; one condition variable carries both the signal to start or stop and the news
 * that a thread has ended. An instance takes the shared set through prepareEditorResources, and
 * the threads then begin after the delay, or sooner through startNow.
 */
#include "editor/EditorResources.h"

#include "editor/Drawing.h"
#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <chrono>

namespace cv::ui
{

namespace
{

constexpr const char* kWear = "wear";

// The two plates take nearly all the decoding time, so each gets a thread; the small images
// follow the wear plate, which decodes faster.
const std::vector<const char*> kFirstThread = { "face" };
const std::vector<const char*> kSecondThread = { kWear,      "knobL",   "knobS",   "toggle_0", "toggle_1", "toggle_2",
                                                 "fader_h",  "fader_v", "key_up",  "key_down", "key_lens", "step_up",
                                                 "step_down", "step_lens", "led_on", "led_off" };

} // namespace

std::shared_ptr<EditorResources> EditorResources::shared()
{
    static std::mutex sharedLock;
    // Weak, so the set goes when the last instance lets go of its pointer; an instance that comes
    // later makes a new one.
    static std::weak_ptr<EditorResources> current;
    const std::lock_guard<std::mutex> hold (sharedLock);
    auto resources = current.lock();
    if (resources == nullptr)
    {
        resources = std::make_shared<EditorResources>();
        current = resources;
    }
    return resources;
}

EditorResources::EditorResources()
{
    first = std::thread ([this] { decode (kFirstThread); });
    second = std::thread ([this] { decode (kSecondThread); });
}

EditorResources::~EditorResources()
{
    {
        const std::lock_guard<std::mutex> hold (lock);
        stopping = true;
    }
    // The threads use the lock, the condition and `held`, so both must be joined before the
    // members go. Waking them first cuts a start delay short.
    wake.notify_all();
    first.join();
    second.join();
}

void EditorResources::startNow()
{
    {
        const std::lock_guard<std::mutex> hold (lock);
        started = true;
    }
    wake.notify_all();
}

void EditorResources::waitUntilDecoded()
{
    startNow();
    std::unique_lock<std::mutex> waiting (lock);
    wake.wait (waiting, [this] { return running == 0; });
}

void EditorResources::decode (const std::vector<const char*>& names)
{
    // However it ends, the thread counts itself out.
    struct Done
    {
        EditorResources& r;
        ~Done()
        {
            {
                const std::lock_guard<std::mutex> hold (r.lock);
                --r.running;
            }
            r.wake.notify_all();
        }
    } done { *this };

    {
        std::unique_lock<std::mutex> waiting (lock);
        wake.wait_for (waiting, std::chrono::milliseconds (kStartDelayMs), [this] { return started || stopping; });
    }
    for (const char* name : names)
    {
        {
            const std::lock_guard<std::mutex> hold (lock);
            if (stopping)
                return;
            // A legend made already has no more use for the wear plate.
            if (print.isValid() && juce::String (name) == kWear)
                continue;
        }
        // Decoded without the lock, so that legend() and startNow() need not wait for a whole
        // plate. A legend may have been made meanwhile, hence the second look at `print` before a
        // wear plate is kept.
        auto image = asset (name);
        const std::lock_guard<std::mutex> hold (lock);
        if (! (print.isValid() && juce::String (name) == kWear))
            held.emplace_back (name, std::move (image));
    }
}

juce::Image EditorResources::legend (const std::function<juce::Image()>& render)
{
    {
        const std::lock_guard<std::mutex> hold (lock);
        if (print.isValid())
            return print;
    }
    auto made = render(); // outside the lock, which the decoding threads take between images
    const std::lock_guard<std::mutex> hold (lock);
    // Two callers may render at once: the first valid print stored wins and both return it. A null
    // print is not kept, so the next call renders again.
    if (print.isNull())
        print = made;
    held.erase (std::remove_if (held.begin(), held.end(), [] (const auto& h) { return h.first == kWear; }), held.end());
    return print;
}

} // namespace cv::ui

void CorvaneProcessor::prepareEditorResources()
{
    if (editorResources == nullptr)
        editorResources = cv::ui::EditorResources::shared();
}
