#pragma once

// What screen readers reach on the panel, through JUCE's accessibility handlers (VoiceOver on
// macOS, Narrator and other readers on Windows; JUCE 7 has no bridge to the readers of Linux).
// Every control answers with a role, a title a person understands (its component title, set by
// the panel), its value as the same text the panel shows, and the actions it offers.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace cv::ui
{

class ParamWidget;
class Key;
class StepCell;

// A knob, fader or lever: a slider (a two-way lever: a toggle button) whose value is the
// control's normalised value and reads as the panel's text for it; setting it edits the control
// as one gesture. Its menu action opens the control's MIDI learn menu.
std::unique_ptr<juce::AccessibilityHandler> valueControlHandler (ParamWidget& w);

// A push key: a button, or a toggle button checked while what it switches is on.
std::unique_ptr<juce::AccessibilityHandler> keyHandler (Key& k);

// A step key: a toggle button "Step 5 of track 2", checked while the step plays; toggling it
// switches the step, its menu action selects it for locks.
std::unique_ptr<juce::AccessibilityHandler> stepHandler (StepCell& cell);

// A display: its role, what it shows as read-only text, and what pressing it and asking for its
// menu do (either may be empty).
std::unique_ptr<juce::AccessibilityHandler> displayHandler (juce::Component& c, juce::AccessibilityRole role,
                                                            std::function<juce::String()> text,
                                                            std::function<void()> press = {},
                                                            std::function<void()> menu = {});

// Tells a reader that what a component shows has changed (nothing while it has no window).
void notifyValueChanged (juce::Component& c);

} // namespace cv::ui
