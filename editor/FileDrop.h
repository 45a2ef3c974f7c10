#pragma once

// Audio files dragged from the file manager onto the panel's displays.

#include <juce_gui_basics/juce_gui_basics.h>

namespace cv::ui
{

// True for the sample files the instrument reads, by their name's ending in any case.
bool isAudioFile (const juce::String& path);
// The first audio file of a drop, or an empty string.
juce::String firstAudioFile (const juce::StringArray& files);

// A display that takes audio files: a drag that carries one lights its drop frame
// (`dropHover`), and the first audio file of a drop goes to `audioFileDropped`; the others,
// and drops without audio, are ignored.
class AudioFileTarget : public juce::FileDragAndDropTarget
{
public:
    bool dropHover = false;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

protected:
    virtual void audioFileDropped (const juce::File& file) = 0;
    // After every drop, with or without audio.
    virtual void dropFinished() {}
};

} // namespace cv::ui
