// The panel's controls on real components in a real window, driven by synthesised mouse input,
// bound to the instrument's own parameters.
#include "GuiHelpers.h"

#include "editor/Widgets.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace
{

using cv::test::Mouse;
using cv::test::OnScreen;
using cv::test::pump;
using namespace cv::ui;

// What a host sees of one parameter: gestures and value changes.
struct HostView : juce::AudioProcessorParameter::Listener
{
    // Counting starts at construction, so tests set the starting value first and create the view
    // afterwards, keeping the setup out of the counts.
    explicit HostView (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    // The parameter keeps a plain pointer to its listeners, so the view must unregister before it
    // goes; the parameter therefore has to outlive the view.
    ~HostView() override { param.removeListener (this); }

    void parameterValueChanged (int, float) override { ++changes; }
    // A true flag marks the start of a gesture and false its end, so equal counts mean that no
    // gesture was left open.
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

    juce::AudioProcessorParameter& param;
    int begins = 0, ends = 0, changes = 0;
};

// A stored value for getter/setter controls and override hooks.
struct Store
{
    // Empty means that there is no value, which differs from a stored 0.
    std::optional<float> value;
    // Returns false and leaves v untouched when nothing is stored, so the caller can fall back to
    // another source.
    bool get (float& v) const
    {
        if (value)
            v = *value;
        return value.has_value();
    }
};

// Member order matters: the knob is declared last and so destroyed first, leaving the window and
// detaching from its parameter while both still exist.
struct WidgetsTest : ::testing::Test
{
    CorvaneProcessor proc;
    juce::Component window;

    juce::RangedAudioParameter& param (int index, int track = 0) { return *proc.trackParams[track][index]; }

    // Puts the control in the window at (100, 100).
    template <typename Control>
    Control& place (Control& control)
    {
        window.setSize (600, 500);
        control.setTopLeftPosition (100, 100);
        window.addAndMakeVisible (control);
        return control;
    }

    // In the control's own coordinates, not the window's: a 58 x 58 knob gives (29, 29) wherever
    // it is placed.
    static juce::Point<float> centre (const juce::Component& c) { return c.getLocalBounds().getCentre().toFloat(); }

    FilmKnob knob { "knobS", 40 };

    // The small knob in the window, bound to p (when given) set to `value`.
    void placeKnob (juce::RangedAudioParameter* p = nullptr, float value = 0.0f)
    {
        knob.setSize (58, 58);
        place (knob);
        if (p != nullptr)
        {
            // The value is set before binding, so the knob takes it up as its starting point.
            p->setValueNotifyingHost (value);
            knob.setParam (p);
        }
    }
};

TEST_F (WidgetsTest, KnobDragMovesItsParameterInOneGesture)
{
    CV_SKIP_WITHOUT_DISPLAY();
    auto& cutoff = param (cv::tp::cutoff);
    placeKnob (&cutoff, 0.25f);
    OnScreen screen (window);
    Mouse mouse (knob);

    // The cases run in sequence on one parameter, so each drag starts where the previous one
    // ended. From 0.25, 100 / 200 adds 0.5; then 100 x 0.4 / 200 adds 0.2; with Shift, 90 / 900
    // takes off 0.1. The last two drags overshoot the range and must stop at 1 and 0.
    struct Case
    {
        juce::Point<float> offset;
        bool fine;
        float expected;
    };
    // 200 pixels up cover the whole range; 100 to the right count as 40 up; Shift: 900 pixels.
    const Case cases[] = {
        { { 0.0f, -100.0f }, false, 0.75f },
        { { 100.0f, 0.0f }, false, 0.95f },
        { { 0.0f, 90.0f }, true, 0.85f },
        { { 0.0f, -300.0f }, false, 1.0f },
        { { 0.0f, 400.0f }, false, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        // A fresh view per case, so the counts below belong to this drag alone.
        HostView host (cutoff);
        mouse.dragBy (centre (knob), c.offset, 10, c.fine ? juce::ModifierKeys::shiftModifier : juce::ModifierKeys());
        EXPECT_NEAR (cutoff.getValue(), c.expected, 1e-5f);
        EXPECT_EQ (host.begins, 1);
        EXPECT_EQ (host.ends, 1);
        // A drag may report several intermediate values, so just the gesture count is exact.
        EXPECT_GE (host.changes, 1);
        EXPECT_FALSE (knob.gestureActive);
        pump (5);
        // Frames run from 0 to 60 across the range: 0.75 shows frame 45 and 0.95 shows frame 57.
        EXPECT_EQ (knob.frame(), (int) std::lround (60.0f * c.expected));
    }
}

TEST_F (WidgetsTest, SteppedKnobMovesOneStepPerFourteenPixels)
{
    CV_SKIP_WITHOUT_DISPLAY();
    placeKnob();
    Store store { 0.0f };
    knob.steps = 8;
    knob.getter = [&] (float& v) { return store.get (v); };
    knob.setter = [&] (float v) { store.value = v; };
    OnScreen screen (window);
    Mouse mouse (knob);

    struct Case
    {
        float up;
        int index;
    };
    // Again each drag continues from the last index. 42 / 14 gives 3 steps; 13 pixels are 0.93 of
    // a step and still move one, so the distance is not truncated; 200 pixels stop at index 7; -70
    // / 14 goes back 5 to index 2; -500 stops at 0.
    for (const auto c : { Case { 42.0f, 3 }, Case { 13.0f, 4 }, Case { 200.0f, 7 }, Case { -70.0f, 2 }, Case { -500.0f, 0 } })
    {
        // Screen y grows downwards, so an upward drag has a negative offset.
        mouse.dragBy (centre (knob), { 0.0f, -c.up });
        EXPECT_EQ (knob.stepIndex(), c.index) << c.up;
        // Eight steps have seven intervals between them, so index 3 is stored as 3 / 7.
        EXPECT_NEAR (*store.value, (float) c.index / 7.0f, 1e-6f);
    }

    // A parameter with twelve choices is stepped the same way.
    auto& time = *proc.globalParams[cv::gp::dlyTime];
    time.setValueNotifyingHost (0.0f);
    // The getter, the setter and steps = 8 are still in place here. Binding must give the
    // parameter and its own twelve choices precedence, or the drag below would not end at 2 / 11.
    knob.setParam (&time);
    HostView host (time);
    mouse.dragBy (centre (knob), { 0.0f, -28.0f });
    EXPECT_NEAR (time.getValue(), 2.0f / 11.0f, 1e-5f);
    EXPECT_EQ (host.begins, 1);
    EXPECT_EQ (host.ends, 1);
}

TEST_F (WidgetsTest, HostChangesMoveTheKnob)
{
    CV_SKIP_WITHOUT_DISPLAY();
    FilmKnob large ("knobL", 60);
    large.setSize (78, 78);
    place (large);
    auto& cutoff = param (cv::tp::cutoff);
    large.setParam (&cutoff);
    OnScreen screen (window);

    cutoff.setValueNotifyingHost (0.5f); // on the message thread: at once
    // No messages are pumped before this check, so the knob has to follow within the call itself:
    // 60 x 0.5 = 30.
    EXPECT_EQ (large.frame(), 30);

    // From another thread (automation): through the attachment's update on the message thread.
    std::thread automation ([&] { cutoff.setValueNotifyingHost (0.1f); });
    // Joining first makes sure the value has changed before the message loop runs; the update then
    // arrives during the pump.
    automation.join();
    pump (30);
    EXPECT_EQ (large.frame(), 6);
}

TEST_F (WidgetsTest, ToggleClicksStepThroughItsPositions)
{
    CV_SKIP_WITHOUT_DISPLAY();
    Toggle two (2), three (3);
    two.setBounds (100, 100, 24, 40);
    three.setBounds (200, 100, 24, 40);
    window.setSize (400, 300);
    window.addAndMakeVisible (two);
    window.addAndMakeVisible (three);
    auto& reverse = param (cv::tp::reverse);
    auto& loop = param (cv::tp::loop);
    two.setParam (&reverse);
    three.setParam (&loop);
    OnScreen screen (window);

    Mouse mouseTwo (two);
    EXPECT_EQ (two.imageIndex(), 2); // OFF: the lever is down
    // With two positions a click flips the switch whichever half it hits: this one, in the lower
    // half, turns it on, and the next, in the upper half, turns it off.
    mouseTwo.click ({ 12.0f, 30.0f });
    EXPECT_FLOAT_EQ (reverse.getValue(), 1.0f);
    EXPECT_EQ (two.imageIndex(), 0);
    mouseTwo.click ({ 12.0f, 10.0f });
    EXPECT_FLOAT_EQ (reverse.getValue(), 0.0f);

    // Upper half: up one position; lower half: down one; never beyond the ends.
    Mouse mouseThree (three);
    const juce::Point<float> upper { 12.0f, 8.0f }, lower { 12.0f, 32.0f };
    struct Case
    {
        juce::Point<float> at;
        int position;
    };
    // The repeated upper and lower clicks check the ends: a further click at position 2 or 0
    // leaves it there.
    for (const auto& c : { Case { upper, 1 }, Case { upper, 2 }, Case { upper, 2 }, Case { lower, 1 }, Case { lower, 0 },
                           Case { lower, 0 } })
    {
        HostView host (loop);
        mouseThree.click (c.at);
        EXPECT_EQ (three.stepIndex(), c.position);
        EXPECT_NEAR (loop.getValue(), c.position / 2.0f, 1e-6f);
        // Images count from the top and positions from the bottom, so position 2 shows image 0.
        EXPECT_EQ (three.imageIndex(), 2 - c.position);
        // A click at an end has nothing to change, so it may open no gesture at all, but one that
        // is opened must be closed.
        EXPECT_EQ (host.begins, host.ends);
        EXPECT_LE (host.begins, 1);
    }
}

TEST_F (WidgetsTest, AnOverrideComesBeforeTheParameter)
{
    CV_SKIP_WITHOUT_DISPLAY();
    auto& cutoff = param (cv::tp::cutoff);
    placeKnob (&cutoff, 0.2f);
    Store lock { 0.8f };
    // In order: read the override, write it, clear it. A false result from the first lets the
    // parameter show through.
    OverrideHooks hooks { [&] (float& v) { return lock.get (v); }, [&] (float v) { lock.value = v; }, [&] { lock.value.reset(); } };
    knob.overrideHooks = &hooks;
    OnScreen screen (window);
    Mouse mouse (knob);

    // 60 x 0.8 = 48 comes from the override; the parameter's 0.2 would show frame 12.
    EXPECT_EQ (knob.frame(), 48);
    {
        HostView host (cutoff);
        mouse.dragBy (centre (knob), { 0.0f, -20.0f });
        ASSERT_TRUE (lock.value.has_value());
        EXPECT_NEAR (*lock.value, 0.9f, 1e-5f);
        EXPECT_NEAR (cutoff.getValue(), 0.2f, 1e-6f);
        // Edits to an override must stay invisible to the host, or it could record them as
        // automation of the parameter.
        EXPECT_EQ (host.begins + host.ends + host.changes, 0);
    }
    // A double-click takes the value out of the override; the parameter shows again.
    HostView host (cutoff);
    mouse.doubleClick (centre (knob));
    EXPECT_FALSE (lock.value.has_value());
    EXPECT_NEAR (cutoff.getValue(), 0.2f, 1e-6f);
    EXPECT_EQ (host.changes, 0);
    EXPECT_EQ (knob.frame(), 12);
}

TEST_F (WidgetsTest, DoubleClickReturnsAParameterToItsDefault)
{
    CV_SKIP_WITHOUT_DISPLAY();
    auto& release = param (cv::tp::release);
    placeKnob (&release, 0.9f);
    OnScreen screen (window);
    HostView host (release);
    Mouse (knob).doubleClick (centre (knob));
    EXPECT_NEAR (release.getValue(), release.getDefaultValue(), 1e-6f);
    EXPECT_EQ (host.begins, host.ends);
    // Exactly one change: the two clicks themselves must not move the value on the way to the
    // default.
    EXPECT_EQ (host.changes, 1);
}

TEST_F (WidgetsTest, WheelMovesKnobs)
{
    CV_SKIP_WITHOUT_DISPLAY();
    FilmKnob stepped ("knobS", 40), smooth ("knobS", 40);
    stepped.setBounds (100, 100, 58, 58);
    smooth.setBounds (200, 100, 58, 58);
    window.setSize (400, 300);
    window.addAndMakeVisible (stepped);
    window.addAndMakeVisible (smooth);
    Store store { 0.0f };
    stepped.steps = 8;
    stepped.getter = [&] (float& v) { return store.get (v); };
    stepped.setter = [&] (float v) { store.value = v; };
    auto& pan = param (cv::tp::pan);
    pan.setValueNotifyingHost (0.2f);
    smooth.setParam (&pan);
    OnScreen screen (window);

    Mouse mouse (stepped);
    mouse.wheel (centre (stepped), 0.2f); // 6 x 0.2 = 1.2: one step
    EXPECT_EQ (stepped.stepIndex(), 1);
    mouse.wheel (centre (stepped), 0.1f); // 0.6: nothing yet
    EXPECT_EQ (stepped.stepIndex(), 1);
    mouse.wheel (centre (stepped), 0.1f); // 1.2: the next step
    EXPECT_EQ (stepped.stepIndex(), 2);
    // 6 x -0.5 = -3, yet the knob goes back a single step: one wheel event moves at most one step
    // here, however large it is.
    mouse.wheel (centre (stepped), -0.5f);
    EXPECT_EQ (stepped.stepIndex(), 1);

    HostView host (pan);
    Mouse (smooth).wheel (centre (smooth), 0.5f);
    // Without steps the wheel moves the value in proportion: a delta of 0.5 adds 0.1.
    EXPECT_NEAR (pan.getValue(), 0.3f, 1e-5f);
    EXPECT_EQ (host.begins, 1);
    EXPECT_EQ (host.ends, 1);
}

TEST_F (WidgetsTest, FaderJumpsToAFarPressThenFollowsTheMouse)
{
    CV_SKIP_WITHOUT_DISPLAY();
    Fader fader (false, 100);
    fader.setSize (50, 144);
    place (fader);
    auto& level = param (cv::tp::level);
    level.setValueNotifyingHost (0.8f);
    fader.setParam (&level);
    OnScreen screen (window);
    HostView host (level);
    Mouse mouse (fader);

    // The cap travels 100 pixels, from y = 25 at value 1 to y = 125 at value 0, so 0.8 sits at 25
    // + 0.2 x 100 = 45.
    EXPECT_FLOAT_EQ (fader.capCentre().y, 45.0f);
    // 60 pixels below the cap: the value jumps there, then follows one to one.
    mouse.pause();
    mouse.down ({ 25.0f, 105.0f });
    EXPECT_NEAR (level.getValue(), 0.2f, 1e-5f);
    mouse.drag ({ 25.0f, 75.0f });
    EXPECT_NEAR (level.getValue(), 0.5f, 1e-5f);
    mouse.up ({ 25.0f, 75.0f });
    EXPECT_EQ (host.begins, 1);
    EXPECT_EQ (host.ends, 1);

    // A press on the cap keeps the value.
    mouse.pause();
    // Pressed 5 pixels off the cap's centre on purpose: a jump to the mouse would give 0.45
    // instead of 0.5.
    mouse.down ({ 25.0f, fader.capCentre().y + 5.0f });
    mouse.up ({ 25.0f, fader.capCentre().y + 5.0f });
    EXPECT_NEAR (level.getValue(), 0.5f, 1e-5f);
}

TEST_F (WidgetsTest, KeysActOnPressAndShowTheirState)
{
    CV_SKIP_WITHOUT_DISPLAY();
    Key key;
    key.setSize (52, 34);
    place (key);
    int presses = 0, enters = 0;
    key.onPress = [&] { ++presses; };
    key.onEnter = [&] { ++enters; };
    OnScreen screen (window);
    Mouse mouse (key);

    mouse.move (centre (key));
    EXPECT_EQ (enters, 1);
    mouse.pause();
    mouse.down (centre (key));
    EXPECT_EQ (presses, 1); // on press, before release
    EXPECT_TRUE (key.pressed);
    mouse.up (centre (key));
    EXPECT_FALSE (key.pressed);
    // The release must not count as a second press.
    EXPECT_EQ (presses, 1);
}

TEST_F (WidgetsTest, HoverPressAndEditsReportTheControl)
{
    CV_SKIP_WITHOUT_DISPLAY();
    placeKnob (&param (cv::tp::cutoff), 0.5f);
    knob.key = "cutoff";
    juce::StringArray shown;
    int left = 0;
    knob.onShow = [&] (ParamWidget& w) { shown.add (w.key); };
    knob.onLeave = [&] { ++left; };
    OnScreen screen (window);
    Mouse mouse (knob);

    mouse.move (centre (knob));
    EXPECT_EQ (shown.size(), 1);
    mouse.pause();
    mouse.down (centre (knob));
    EXPECT_EQ (shown.size(), 2);
    mouse.drag (centre (knob) + juce::Point<float> (0.0f, 10.0f));
    mouse.drag (centre (knob) + juce::Point<float> (0.0f, 20.0f));
    // One report for the hover, one for the press and one for each of the two drag moves.
    EXPECT_EQ (shown.size(), 4);
    mouse.up (centre (knob) + juce::Point<float> (0.0f, 20.0f));
    mouse.move ({ -40.0f, -40.0f });
    EXPECT_EQ (left, 1);
    EXPECT_EQ (shown[0], "cutoff");

    // An edit to the value it already has still reports, but tells the host nothing.
    HostView host (param (cv::tp::cutoff));
    knob.setNorm (knob.norm);
    EXPECT_EQ (shown.size(), 5);
    EXPECT_EQ (host.begins + host.changes, 0);
}

TEST_F (WidgetsTest, ControlsWithoutAValueSourceIgnoreEdits)
{
    int shown = 0;
    knob.onShow = [&] (ParamWidget&) { ++shown; };
    knob.setNorm (0.7f);
    // With no parameter, getter or override, the edit has nowhere to go: the value stays 0 and
    // nothing is reported, unlike an unchanged edit on a bound knob.
    EXPECT_FLOAT_EQ (knob.effectiveValue(), 0.0f);
    EXPECT_EQ (shown, 0);

    // A getter with nothing to show: value 0, frame 0 (the knob is drawn dimmed).
    knob.getter = [] (float&) { return false; };
    EXPECT_EQ (knob.frame(), 0);
}

} // namespace
