/*
 * Picks the first audio file out of a drag by its extension and passes it to the display under the
 * mouse, keeping the hover flag in step.
 */
#include "editor/FileDrop.h"

namespace cv::ui
{

namespace
{
// Matched against the end of the path, so ".aif" does not cover "take.aiff" and both spellings are
// listed.
const char* const kAudioExtensions[] = { ".wav", ".aif", ".aiff", ".flac", ".mp3", ".ogg", ".m4a", ".caf" };
} // namespace

bool isAudioFile (const juce::String& path)
{
    for (const char* ext : kAudioExtensions)
        if (path.endsWithIgnoreCase (ext))
            return true;
    return false;
}

juce::String firstAudioFile (const juce::StringArray& files)
{
    for (const auto& f : files)
        if (isAudioFile (f))
            return f;
    return {};
}

bool AudioFileTarget::isInterestedInFileDrag (const juce::StringArray& files)
{
    // One audio file among others is enough to accept the drag.
    return firstAudioFile (files).isNotEmpty();
}

void AudioFileTarget::fileDragEnter (const juce::StringArray&, int, int)
{
    dropHover = true;
}

void AudioFileTarget::fileDragExit (const juce::StringArray&)
{
    dropHover = false;
}

void AudioFileTarget::filesDropped (const juce::StringArray& files, int, int)
{
    dropHover = false;
    const auto file = firstAudioFile (files);
    // juce::File expects an absolute path, so anything else is passed over.
    if (file.isNotEmpty() && juce::File::isAbsolutePath (file))
        audioFileDropped (juce::File (file));
    dropFinished();
}

} // namespace cv::ui
