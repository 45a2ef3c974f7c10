#pragma once

// The small display at the head of each sequencer row: the track's sample, pattern length,
// speed, mode, mute and level. A click selects the track, a right-click asks for its menu,
// and an audio file dropped on it loads onto the track.

#include "editor/DotMatrix.h"
#include "editor/FileDrop.h"

#include <functional>

class CorvaneProcessor;

namespace cv::ui
{

class RowHeader : public DotMatrix, public AudioFileTarget
{
public:
    static constexpr int kCols = 85, kRows = 26;

    RowHeader (CorvaneProcessor& p, int trackIndex);

    std::function<void (int)> onSelect;
    std::function<void (int)> onMenu;
    std::function<void()> onEnter;
    // A drag out of the row with Alt held: (track, whether Shift is held too, for audio).
    std::function<void (int, bool)> onDragOut;
    CorvaneProcessor& processor;
    const int track;
    int lastHash = 0;

    // The two lines the row shows.
    juce::String firstLine() const;
    juce::String secondLine() const;
    // The output the track plays to: "MAIN OUT", or "OUT 2" to "OUT 4" when the host has
    // switched the track's own output on.
    juce::String outputName() const;

    // Redraws the dots when anything the row shows has changed.
    void update (bool selected);

    void mouseDown (const juce::MouseEvent& e) override;
    // Alt held, once the mouse has moved a few pixels: onDragOut, once per press.
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    // Return selects the track, Shift+F10 asks for its menu.
    bool keyPressed (const juce::KeyPress& key) override;
    // A button "Track 1" whose value is the row's two lines; its menu action opens the track menu.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    bool draggedOut = false;
    void audioFileDropped (const juce::File& file) override;
    void dropFinished() override; // a drop selects the track, audio or not
};

} // namespace cv::ui
