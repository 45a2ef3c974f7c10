#pragma once

// Real windows and synthesised mouse input for the editor tests. The input goes through the
// window's peer, the path the operating system's events take, so JUCE's own mouse handling
// (hit testing, drags, double-clicks, wheel) runs exactly as for a user.
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace cv::test
{

// True when windows can be opened (a display, real or virtual, is there).
bool haveDisplay();

#define CV_SKIP_WITHOUT_DISPLAY()                                                                  \
    if (! cv::test::haveDisplay())                                                                 \
    GTEST_SKIP() << "no display: run the tests through scripts/with-display (make test does)"

// Lets the message loop run for ms milliseconds.
void pump (int ms);

// Puts a component on the desktop as a top-level window for the lifetime of this object.
class OnScreen
{
public:
    explicit OnScreen (juce::Component& c);
    ~OnScreen();

private:
    juce::Component& component;
};

// A mouse driven through the peer of the window that holds `target`; positions are in
// target's own coordinates. Event times come from a clock of its own, so that two clicks are
// a double-click only when asked for.
class Mouse
{
public:
    explicit Mouse (juce::Component& target);

    void move (juce::Point<float> at);
    void down (juce::Point<float> at, juce::ModifierKeys extra = {});
    void drag (juce::Point<float> to, juce::ModifierKeys extra = {});
    void up (juce::Point<float> at, juce::ModifierKeys extra = {});
    void click (juce::Point<float> at, juce::ModifierKeys extra = {});
    // A press and release of the right button (a pop-up menu click).
    void rightClick (juce::Point<float> at);
    void doubleClick (juce::Point<float> at);
    void wheel (juce::Point<float> at, float deltaY);
    // Press, drag in `steps` moves to at + offset, release.
    void dragBy (juce::Point<float> from, juce::Point<float> offset, int steps = 8, juce::ModifierKeys extra = {});
    // Lets time pass between gestures (no double-click across it).
    void pause() { clock += 1000; }

private:
    void send (juce::Point<float> at, juce::ModifierKeys mods);
    juce::Component& target;
    juce::int64 clock;
};

// Key presses delivered to the window that holds `target` through its peer, as the system's key
// events are: to the component with the keyboard focus, then up through its parents. press()
// returns whether the window used the key (false: it would go on to the host).
class Keyboard
{
public:
    explicit Keyboard (juce::Component& window) : target (window) {}

    bool press (const juce::KeyPress& key);
    bool press (int keyCode, juce::ModifierKeys mods = {}) { return press (juce::KeyPress (keyCode, mods, 0)); }
    bool tab (int times = 1, bool backwards = false);

private:
    juce::Component& target;
};

} // namespace cv::test
