#pragma once

// A clickable dot-matrix window of one to three lines: the preset name, the LFO shape and
// destination, and the help. It redraws only when its text or arrow changes.

#include "editor/DotMatrix.h"

#include <functional>

namespace cv::ui
{

class TextWindow : public DotMatrix
{
public:
    using DotMatrix::DotMatrix;
    ~TextWindow() override = default;

    std::function<void()> onClick;
    juce::StringArray shownLines;
    bool withArrow = false;

    // Shows the lines: the first at full brightness, the others dimmer, 10 dots apart and
    // centred as a block; a single line without the arrow is centred across. The arrow marks a
    // window that opens a menu.
    void set (const juce::StringArray& lines, bool arrow);

    void mouseDown (const juce::MouseEvent&) override;
    // Return (or Shift+F10) opens the window's menu, as a click does.
    bool keyPressed (const juce::KeyPress& key) override;
    // What it shows, as read-only text: a combo box when a click opens a menu, else static text.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void drawArrow();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TextWindow)
};

} // namespace cv::ui
