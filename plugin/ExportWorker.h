#pragma once

// Runs one export at a time on a thread of its own, on a second instance of the instrument made
// from a copy of the playing one's state: the playing instance, its audio thread included, is
// never touched. Owned and driven from the message thread.
#include "plugin/Bounce.h"

#include <atomic>
#include <functional>
#include <memory>

namespace cv
{

class ExportWorker : private juce::Thread, private juce::AsyncUpdater
{
public:
    ExportWorker();
    // Cancels a running export and waits for its thread; its callback is not called.
    ~ExportWorker() override;

    // Copies `source`'s state into a fresh instance and starts rendering the request on it, once
    // the copy's samples are loaded. False, and nothing started, while an export runs.
    bool start (CorvaneProcessor& source, const ExportRequest& request);
    // Stops the running export at its next block; it then finishes as cancelled, with no file.
    void cancel();
    bool busy() const { return running.load(); }
    // The share of the running export done, 0 to 1 (0 while the copy's samples load).
    double progress() const { return done.load(); }
    const ExportRequest& current() const { return request; }

    // Message thread, when an export has ended: finished, failed or cancelled.
    std::function<void (const ExportRequest&, const RenderResult&)> onFinished;

private:
    void run() override;
    void handleAsyncUpdate() override;
    bool waitForSamples();

    std::unique_ptr<CorvaneProcessor> copy;
    ExportRequest request;
    RenderResult result;
    std::atomic<bool> running { false }, cancelled { false };
    std::atomic<double> done { 0.0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ExportWorker)
};

} // namespace cv
