#pragma once

// The panel's controls: value controls (film-strip knobs, lever toggles, faders) that show and
// edit one normalised value, and push keys that trigger an action.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace cv::ui
{

// A click that asks for a control's menu: the right button, or any button with Ctrl held (on
// every platform, not only where JUCE counts Ctrl as a popup click).
bool isPopupClick (const juce::ModifierKeys& mods);

// Redirects a value control to a value that is not a parameter (a step lock, a scene value).
struct OverrideHooks
{
    std::function<bool (float&)> get; // false: the override holds no value
    std::function<void (float)> set;
    std::function<void()> clear;
};

// The common base of every value control. Its value comes from, in this order: an installed
// override, a host parameter, or a getter and setter pair.
class ParamWidget : public juce::Component
{
public:
    ParamWidget();
    ~ParamWidget() override;

    juce::String key;
    std::function<void (ParamWidget&)> onShow; // hover, press, and after every edit
    std::function<void()> onLeave;
    // A popup click (right button, or Ctrl held): the control's menu. Without it such a click
    // acts as a plain one.
    std::function<void (ParamWidget&)> onPopup;
    int steps = 0; // positions of a control without a parameter; 0: continuous
    std::function<bool (float&)> getter;
    std::function<void (float)> setter;
    juce::RangedAudioParameter* param = nullptr;
    std::unique_ptr<juce::ParameterAttachment> attachment;
    OverrideHooks* overrideHooks = nullptr;
    float norm = 0.0f;
    bool gestureActive = false;

    // The positions the keyboard's arrows step through: 0 moves a continuous value by
    // hundredths. The panel sets it for the step knobs; without it a parameter's own steps (a
    // switch, a choice, whole semitones, 1 to 64 slices), else `steps`.
    std::function<int()> keyPositions;
    // The value as the panel shows it ("1.20 KHZ", "BP"), for screen readers.
    std::function<juce::String()> valueText;

    // Binds the control to a parameter (or none), closing a gesture of the previous one.
    void setParam (juce::RangedAudioParameter* newParam);
    // The one way every gesture changes the value.
    void setNorm (float v);

    // The value shown: the override's, else the parameter's, else the getter's (0 when it has
    // nothing to show).
    float effectiveValue() const;
    // Discrete positions: a parameter's step count (continuous above 16), else `steps`.
    int stepCount() const;
    bool isStepped() const;
    int stepIndex() const;
    bool hasOverrideValue() const;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // The keys of a focused control, each edit one complete gesture: Up and Right one step up
    // (Shift: a fine one), Down and Left down, Page Up and Page Down a tenth of the range, Home
    // and End its ends, Delete and Backspace what a double-click does, Shift+F10 the control's
    // menu. Any other key goes on (to the host, the space bar above all).
    bool keyPressed (const juce::KeyPress& keyPress) override;
    int positionsForKeys() const;
    // What a double-click does: takes an override's value out, else returns the parameter to
    // its default.
    void resetValue();

protected:
    void openGesture();
    void closeGesture();
    void show();
    // Hands a popup click to onPopup; false when the click is a plain one.
    bool popupClick (const juce::MouseEvent& e);
    // Draws the lamp of an installed override centred at `at`: dark, lit when it holds a value.
    void paintOverrideLamp (juce::Graphics& g, juce::Point<float> at, const juce::Image& on, const juce::Image& off) const;
};

// A knob drawn from a film strip of 61 frames.
class FilmKnob : public ParamWidget
{
public:
    FilmKnob (const juce::String& stripName, int knobSize);

    juce::Image strip, ledOn, ledOff;
    int size = 40;
    float dragStartValue = 0.0f;
    int dragStartIndex = 0;
    float wheelAccumulator = 0.0f;

    // The film frame the knob shows (0..60).
    int frame() const;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
};

// A lever switch of two or three positions.
class Toggle : public ParamWidget
{
public:
    explicit Toggle (int numPositions);

    juce::Image images[3];
    int positions = 2;

    // Which of the three lever images is shown (0 up, 1 middle, 2 down).
    int imageIndex() const;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    // Return moves the lever as a click on its upper half would, round to the bottom again.
    bool keyPressed (const juce::KeyPress& keyPress) override;
};

// A horizontal or vertical slider with a cap travelling `length` pixels.
class Fader : public ParamWidget
{
public:
    Fader (bool isHorizontal, int travel);

    juce::Image cap, ledOn, ledOff;
    bool horizontal = false;
    int length = 100;
    float dragStartValue = 0.0f;

    // The centre of the cap for the current value.
    juce::Point<float> capCentre() const;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
};

// A push key with a lamp; it acts when pressed.
class Key : public juce::Component, private juce::Timer
{
public:
    Key();

    std::function<void()> onPress;
    std::function<void()> onEnter;
    std::function<void()> onExit;
    std::function<void()> onPopup; // a popup click; without it such a click presses the key
    std::function<bool()> isOn;    // for a key that switches something: whether it is on
    juce::String id;
    juce::Image upImage, downImage, lensImage;
    bool pressed = false;
    float lens = 0.0f; // brightness of the key's lamp, 0 = dark

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    // Return presses the key (it shows pressed for a moment); Shift+F10 opens its menu.
    bool keyPressed (const juce::KeyPress& key) override;
    // What a press does, from the mouse, the keyboard or a screen reader.
    void press();
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void timerCallback() override;
};

} // namespace cv::ui
