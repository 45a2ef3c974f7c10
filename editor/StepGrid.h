#pragma once

// The sequencer's step keys: three rows (the tracks) of sixteen keys showing one page of the 64
// steps, with lamps for hits, the playing step, selection and locks, and a dark cover over the
// steps beyond each pattern's length. Presses and drags go to the panel, which edits the steps.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class CorvaneProcessor;

namespace cv::ui
{

class StepGrid : public juce::Component
{
public:
    explicit StepGrid (CorvaneProcessor& p);

    std::function<bool (int, int)> isSelected;                    // track, step
    std::function<void (int, int, const juce::MouseEvent&)> onClick; // track, step, the press
    std::function<void (int, int)> onDrag;                         // track, step entered
    std::function<void()> onHover;
    bool blinkOn = true;
    CorvaneProcessor& processor;
    juce::Image upImage, downImage, lensImage, lockLed;
    int pressedRow = -1, pressedCol = -1;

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

private:
    int firstShownStep() const;
    // The key images resampled once for the pixel scale they are shown at, so that a repaint
    // copies them instead of resampling each double-size image again.
    void prepareImages (float pixelScale);
    void drawAt (juce::Graphics& g, const juce::Image& image, float x, float y, float opacity) const;

    float preparedScale = 0.0f;
    juce::Image shownUp, shownDown, shownLens, shownLed;
};

} // namespace cv::ui
