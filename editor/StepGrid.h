#pragma once

// The sequencer's step keys: three rows (the tracks) of sixteen keys showing one page of the 64
// steps, with lamps for hits, the playing step, selection and locks, and a dark cover over the
// steps beyond each pattern's length. Presses and drags go to the panel, which edits the steps.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class CorvaneProcessor;

namespace cv::ui
{

class StepGrid;

// One step key of the page shown, as the keyboard and screen readers reach it: an invisible
// component over the key's face that takes the focus but never the mouse (the grid does).
class StepCell : public juce::Component
{
public:
    StepCell (StepGrid& owner, int row, int column);

    StepGrid& grid;
    const int row, column;

    // The track (the row) and the step (0..63) of the page shown.
    int track() const { return row; }
    int step() const;

    // Arrows move to the next key (and to the next page at a page's edge); Return switches the
    // step as a click does (Shift adds it to the locks' selection); Shift+F10 selects it for
    // locks as a right click does. Any other key goes on.
    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType cause) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StepCell)
};

class StepGrid : public juce::Component
{
public:
    explicit StepGrid (CorvaneProcessor& p);

    std::function<bool (int, int)> isSelected;                    // track, step
    std::function<void (int, int, const juce::MouseEvent&)> onClick; // track, step, the press
    std::function<void (int, int)> onDrag;                         // track, step entered
    std::function<void()> onHover;
    // A step switched from the keyboard or a screen reader: track, step, whether it is a popup
    // (select for locks), whether Shift is held.
    std::function<void (int, int, bool, bool)> onKey;
    bool blinkOn = true;
    CorvaneProcessor& processor;
    juce::Image upImage, downImage, lensImage, lockLed;
    int pressedRow = -1, pressedCol = -1;
    // The key the keyboard is on: a row and a column of the page shown.
    int cursorRow = 0, cursorColumn = 0;
    std::unique_ptr<StepCell> cells[3][16];

    StepCell& cursorCell() { return *cells[cursorRow][cursorColumn]; }
    // Moves the keyboard to the key dRow rows and dColumn columns away, turning the page at its
    // edges (the first and last steps stay where they are), and gives that key the focus.
    void moveCursor (int dRow, int dColumn);

    // The key (row, column) whose face holds a point, or false for the gaps between keys.
    static bool keyAt (juce::Point<float> p, int& row, int& column);
    // The index of a track's last step (its pattern length - 1).
    static int lastStep (const CorvaneProcessor& p, int track);
    // How bright the lamp of a track's step is: selected steps blink, the playing step is full
    // when it has a hit and faint when not, other hits glow; 0 for a dark lamp.
    float lampLevel (int track, int step) const;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseMove (const juce::MouseEvent& e) override;
    // A list of the page's step keys, saying which steps the page shows.
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    int firstShownStep() const;

private:
    // The key images resampled once for the pixel scale they are shown at, so that a repaint
    // copies them instead of resampling each double-size image again.
    void prepareImages (float pixelScale);
    void drawAt (juce::Graphics& g, const juce::Image& image, float x, float y, float opacity) const;

    float preparedScale = 0.0f;
    juce::Image shownUp, shownDown, shownLens, shownLed;
};

} // namespace cv::ui
