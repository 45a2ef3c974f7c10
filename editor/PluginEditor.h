#pragma once

// The plug-in window: the front panel at its design size of 1630 x 860 under one uniform scale
// (60 % to 150 %), resizable by a corner grip with a fixed aspect ratio, remembering its size
// as the processor's uiScale.

#include "editor/Panel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

class CorvaneProcessor;

class CorvaneEditor : public juce::AudioProcessorEditor
{
public:
    explicit CorvaneEditor (CorvaneProcessor& p);
    ~CorvaneEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Draws the resize corner's grip; scale follows the window so the grip grows with it.
    class CornerLook : public juce::LookAndFeel_V4
    {
    public:
        float scale = 1.0f;
        void drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging) override;
    };

    CorvaneProcessor& owner;
    CornerLook look;
    std::unique_ptr<cv::ui::Panel> panel;

    // uiScale clamped to its range of 60..150 percent.
    static int clampedScale (int percent);
    // The scale a window opens at: the stored percentage, made smaller when the screen's user
    // area (if there is a screen) cannot hold it, but never below 60 %.
    static float initialScale (int storedPercent, std::optional<juce::Rectangle<int>> userArea);

private:
    void setSizeForScale (float s);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneEditor)
};
