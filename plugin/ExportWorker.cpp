#include "plugin/ExportWorker.h"

namespace cv
{

namespace
{

constexpr int kPollMs = 5; // how often the worker looks whether the copy's samples are in
} // namespace

ExportWorker::ExportWorker() : juce::Thread ("Corvane export") {}

ExportWorker::~ExportWorker()
{
    cancelled = true;
    stopThread (-1);
    cancelPendingUpdate();
    copy.reset();
}

bool ExportWorker::start (CorvaneProcessor& source, const ExportRequest& r)
{
    if (running.load())
        return false;
    // The previous thread has posted its result and ended; let it go before starting again.
    stopThread (-1);

    juce::MemoryBlock state;
    source.getStateInformation (state);
    copy = std::make_unique<CorvaneProcessor>();
    copy->setStateInformation (state.getData(), (int) state.getSize());
    if (r.kind == ExportKind::trackAudio)
        soloTrack (*copy, r.track);

    request = r;
    result = {};
    done = 0.0;
    cancelled = false;
    running = true;
    startThread();
    return true;
}

void ExportWorker::cancel()
{
    if (running.load())
        cancelled = true;
}

// The copy's bank decodes its samples on its own loader thread; the render waits for them all,
// as a render from the command line does.
bool ExportWorker::waitForSamples()
{
    while (! copy->bank.idle())
    {
        if (threadShouldExit() || cancelled.load())
            return false;
        wait (kPollMs);
    }
    return true;
}

void ExportWorker::run()
{
    if (waitForSamples())
        result = runExport (*copy, request, [this] (double share) { done = share; }, &cancelled);
    else
        result.cancelled = true;
    triggerAsyncUpdate();
}

void ExportWorker::handleAsyncUpdate()
{
    stopThread (-1);
    copy.reset(); // made and destroyed on the message thread, like any instance a host makes
    running = false;
    if (onFinished)
        onFinished (request, result);
}

} // namespace cv
