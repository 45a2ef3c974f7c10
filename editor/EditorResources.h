#pragma once

// What the editor's window needs before it can open, made ahead of it: the panel's images,
// decoded on two threads of their own soon after an instance is made, and the printed legend,
// rendered by the first window and kept for every later one. One set serves every instance of
// the process and lives as long as the last of them.

#include <juce_gui_basics/juce_gui_basics.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace cv::ui
{

class EditorResources
{
public:
    // A host that scans plug-ins makes and drops instances at once: the decoding waits this
    // long for the instance to stay (or for its window to open) before it starts.
    static constexpr int kStartDelayMs = 250;

    // The set the instances share, started when none lives.
    static std::shared_ptr<EditorResources> shared();

    EditorResources();
    ~EditorResources(); // stops after the image being decoded

    // A window is opening: decode now, beside it.
    void startNow();
    // Starts the decoding and waits for its end (for measurements and tests).
    void waitUntilDecoded();

    // The legend: `render` makes it the first time (from the wear plate); after that the wear
    // plate is let go, since no later window needs it.
    juce::Image legend (const std::function<juce::Image()>& render);

private:
    void decode (const std::vector<const char*>& names);

    std::mutex lock;
    std::condition_variable wake;
    bool started = false, stopping = false;
    int running = 2; // decoding threads not finished
    std::vector<std::pair<juce::String, juce::Image>> held; // kept decoded while instances live
    juce::Image print;
    std::thread first, second;

    JUCE_DECLARE_NON_COPYABLE (EditorResources)
};

} // namespace cv::ui
