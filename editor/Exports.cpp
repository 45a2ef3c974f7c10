// The panel's exports: the track menu's MIDI exports and audio bounces through a save dialog,
// and the rows' drag out of a freshly rendered file. Every render runs on the export worker,
// on a copy of the instrument; the help window shows its progress, Escape cancels it.
#include "editor/Panel.h"

#include "plugin/MidiExport.h"
#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace cv::ui
{

namespace
{

constexpr double kFallbackRate = 48000.0; // before a host has prepared the instrument

juce::String progressTitle (const ExportRequest& request, int percent)
{
    return juce::String (isAudio (request.kind) ? "BOUNCING " : "EXPORTING MIDI ") + juce::String (percent) + "%";
}

} // namespace

// Takes the tempo, rate, bar count and tail length from the processor at the moment of the call.
// The target stays unset: exportTo or dragOut fills it in before the render starts.
ExportRequest Panel::exportRequest (ExportKind kind, int track, TailMode tail) const
{
    ExportRequest r;
    r.kind = kind;
    r.track = std::clamp (track, 0, kNumTracks - 1);
    r.tail = tail;
    r.bars = barsForPatterns (processor);
    r.bpm = processor.lastBpm.load();
    r.rate = processor.getSampleRate() > 0.0 ? processor.getSampleRate() : kFallbackRate;
    r.tailSeconds = processor.getTailLengthSeconds();
    return r;
}

void Panel::chooseExportTarget (const ExportRequest& request)
{
    const bool audio = isAudio (request.kind);
    // The folder of the last export, unless it is unset or has been removed since.
    auto folder = processor.exportFolder;
    if (! folder.isDirectory())
        folder = juce::File::getSpecialLocation (juce::File::userMusicDirectory);
    const auto name = exportFileName (processor.presetName, request.kind, request.track);
    // Kept in a member because launchAsync returns at once: the chooser has to outlive this
    // function for its dialog to stay open.
    chooser = std::make_unique<juce::FileChooser> (audio ? "Bounce to audio" : "Export as MIDI", folder.getChildFile (name),
                                                   audio ? "*.wav" : "*.mid");
    // The editor can close while the dialog is open; the safe pointer then turns null and the
    // answer is dropped.
    juce::Component::SafePointer<Panel> safe (this);
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::warnAboutOverwriting,
                          [safe, request] (const juce::FileChooser& fc) {
                              if (safe != nullptr)
                                  safe->exportTo (request, fc.getResult());
                          });
}

void Panel::exportTo (ExportRequest request, const juce::File& file)
{
    // A dismissed dialog answers with an empty file.
    if (file.getFullPathName().isEmpty())
        return;
    // The extension follows the kind of export whatever was typed: "take.mp3" becomes "take.wav"
    // for a bounce.
    request.target = file.withFileExtension (isAudio (request.kind) ? ".wav" : ".mid");
    processor.exportFolder = request.target.getParentDirectory();
    if (! exporter.start (processor, request))
    {
        flashMessage ("AN EXPORT IS RUNNING");
        return;
    }
    // No percentage equals -1, so the call below shows the title even at 0%.
    shownExportPercent = -1;
    showExportProgress();
}

bool Panel::cancelExport()
{
    if (! exporter.busy())
        return false;
    exporter.cancel();
    return true;
}

void Panel::showExportProgress()
{
    if (! exporter.busy())
        return;
    // Rounded down, so that 100 appears at the very end: a progress of 0.996 shows 99%.
    const int percent = (int) std::floor (100.0 * std::clamp (exporter.progress(), 0.0, 1.0));
    // Progress can be asked for far more often than the whole percentage moves; the help window is
    // written again when the number changes.
    if (percent == shownExportPercent)
        return;
    shownExportPercent = percent;
    showHelp ("export", progressTitle (exporter.current(), percent), "");
}

// Tells a menu export from a drag's render and reports the outcome. A drag's file moves from
// `dragWaiting` to `dragFile`, where dragOut finds it the next time.
void Panel::exportFinished (const ExportRequest& request, const RenderResult& result)
{
    shownExportPercent = -1;
    // A waiting drag alone is not enough: the file must also lie in the drag folder, where dragOut
    // puts its renders.
    const bool forDrag = dragWaiting.track >= 0 && request.target.getParentDirectory() == dragFolder;
    if (result.cancelled || result.error.isNotEmpty())
    {
        // Nothing waits any more, so a later export cannot be mistaken for this drag's file.
        dragWaiting = {};
        const juce::String text = result.cancelled ? "EXPORT CANCELLED" : "EXPORT FAILED";
        flashMessage (text);
        showHelp (result.cancelled ? "exportCancelled" : "exportFailed", text, "");
        return;
    }
    const auto shownName = request.target.getFileName().toUpperCase();
    if (! forDrag)
    {
        flashMessage ("EXPORTED " + shownName);
        showHelp ("exported", "EXPORTED " + shownName, "");
        return;
    }
    dragFile = std::move (dragWaiting);
    dragFile.file = request.target;
    dragWaiting = {};
    // The button still held: the drag goes on with the file. Let go meanwhile: the next drag of
    // the row takes the file at once.
    if (rows[dragFile.track]->isMouseButtonDown() && startExternalDrag)
        startExternalDrag ({ dragFile.file.getFullPathName() });
    else
        showHelp ("dragReady", shownName + " READY", "");
}

// Hands over the last rendered file when it still matches, else starts a render that
// exportFinished completes. The first drag of a row may therefore have to wait for its file.
void Panel::dragOut (int track, bool audio)
{
    track = std::clamp (track, 0, kNumTracks - 1);
    juce::MemoryBlock state;
    // The whole saved state serves as the key: a change in it since the last render makes the file
    // stale, as does another track or kind, or a file that has been deleted.
    processor.getStateInformation (state);
    if (dragFile.track == track && dragFile.audio == audio && dragFile.state == state && dragFile.file.existsAsFile())
    {
        if (startExternalDrag)
            startExternalDrag ({ dragFile.file.getFullPathName() });
        return;
    }
    if (exporter.busy())
    {
        flashMessage ("AN EXPORT IS RUNNING");
        return;
    }
    auto request = exportRequest (audio ? ExportKind::trackAudio : ExportKind::trackMidi, track, TailMode::appended);
    dragFolder.createDirectory();
    request.target = dragFolder.getChildFile (exportFileName (processor.presetName, request.kind, track));
    // Noted before the start, so that exportFinished can find what the render is for; taken back
    // below if the exporter refuses.
    dragWaiting = { track, audio, std::move (state), {} };
    if (! exporter.start (processor, request))
    {
        dragWaiting = {};
        return;
    }
    shownExportPercent = -1;
    showExportProgress();
}

} // namespace cv::ui
