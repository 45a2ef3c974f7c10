// The whole panel without a mouse, on a real window with key presses delivered as the system's
// are: Tab and Shift+Tab reach every control in reading order, section by section, then the
// step grid, the track rows and the text windows; the keys change values as stated; keys the
// panel does not use, the space bar above all, go on to the host.
#include "BankHelpers.h"
#include "GuiHelpers.h"

#include "editor/Layout.h"
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

namespace layout = cv::layout;
namespace tp = cv::tp;
namespace gp = cv::gp;
using cv::test::pump;
using cv::test::pumpUntil;
using juce::KeyPress;
using Mode = cv::ui::Panel::Mode;

const juce::ModifierKeys kNone, kShift (juce::ModifierKeys::shiftModifier);

// The stops in the order the rules give: the keys above the sections, then each section's
// controls row by row from the left (the sections in the layout's order: the unnamed one with
// the display, SAMPLE, GRAIN, MIXER, AMP, FILTER, FX, LFO, SEQUENCER, SENDS), then the step
// grid, the track rows and the text windows.
const char* const kExpectedOrder[] = {
    "key:prev", "key:next", "key:save",
    "screen", "key:track1", "key:track2", "key:track3", "key:load", "key:bpmHalf", "key:bpmDouble", "key:marks",
    "key:clearSample",
    "widget:slices", "widget:slice", "widget:pitch", "widget:start", "widget:length",
    "widget:sliceMode", "widget:reverse", "widget:loop", "widget:warp", "widget:keys", "widget:voice",
    "widget:grain", "widget:grSize", "widget:grDensity", "widget:grSpray", "widget:grScan", "widget:grDetune",
    "widget:grSpread", "widget:grShape", "key:grainDice",
    "widget:level1", "widget:level2", "widget:level3", "widget:master", "key:mute1", "key:mute2", "key:mute3",
    "widget:attack", "widget:hold", "widget:release", "widget:vel", "widget:pan",
    "widget:cutoff", "widget:reso", "widget:fEnv", "widget:fDecay", "widget:fType",
    "widget:drive", "widget:bits", "widget:down", "widget:delay", "widget:reverb",
    "widget:lfoRate", "widget:lfoDepth", "key:lfoSync", "key:lfoTrig",
    "key:lock", "key:page1", "key:page2", "key:page3", "key:page4", "key:dice", "key:clear", "key:undo", "key:copy",
    "key:paste", "widget:stepVel", "widget:stepChance", "widget:stepCond", "widget:stepRetrig", "widget:stepSlice",
    "widget:seqLen", "widget:seqSpeed",
    "widget:dlyTime", "widget:dlyFdbk", "widget:dlyTone", "widget:dlyWidth", "widget:revSize", "widget:revTone",
    "widget:swing", "key:sceneA", "key:sceneB", "widget:xfade",
    "grid", "row:1", "row:2", "row:3", "window:preset", "window:help", "window:shape", "window:dest",
};

// The plug-in's own editor window, as a host shows it, with the keyboard and a mouse on it.
struct KeyboardTest : ::testing::Test
{
    CorvaneProcessor proc;
    std::unique_ptr<CorvaneEditor> editor;
    cv::ui::Panel* panel = nullptr;
    std::unique_ptr<cv::test::OnScreen> window;
    std::unique_ptr<cv::test::Mouse> mouse;
    std::unique_ptr<cv::test::Keyboard> keys;

    void SetUp() override
    {
        CV_SKIP_WITHOUT_DISPLAY();
        proc.uiScale = 100;
        editor = std::make_unique<CorvaneEditor> (proc);
        panel = editor->panel.get();
        window = std::make_unique<cv::test::OnScreen> (*editor);
        mouse = std::make_unique<cv::test::Mouse> (*panel);
        keys = std::make_unique<cv::test::Keyboard> (*editor);
        panel->grabKeyboardFocus();
        ASSERT_TRUE (pumpUntil ([this] { return panel->hasKeyboardFocus (false); }, 3000)) << "the window never took the keys";
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        mouse.reset();
        window.reset();
        editor.reset();
    }

    cv::Step& step (int track, int index) { return proc.pattern.tracks[track].steps[index]; }

    // The component that a stop name of the table means.
    juce::Component* componentNamed (const juce::String& name)
    {
        const auto rest = name.fromFirstOccurrenceOf (":", false, false);
        if (name.startsWith ("key:"))
            return panel->keyFor (rest);
        if (name.startsWith ("widget:"))
            return panel->widget (rest);
        if (name == "screen")
            return &panel->screen;
        if (name == "grid")
            return &panel->grid;
        if (name.startsWith ("row:"))
            return panel->rows[rest.getIntValue() - 1].get();
        if (rest == "preset")
            return &panel->presetWindow;
        if (rest == "help")
            return &panel->helpWindow;
        if (rest == "shape")
            return &panel->shapeWindow;
        if (rest == "dest")
            return &panel->destWindow;
        return nullptr;
    }

    // The focused component, with a step key standing for the grid.
    juce::Component* focusedStop() const
    {
        auto* c = juce::Component::getCurrentlyFocusedComponent();
        return c != nullptr && c->getParentComponent() == &panel->grid ? &panel->grid : c;
    }

    void focus (const char* name)
    {
        auto* c = componentNamed (name);
        ASSERT_NE (c, nullptr) << name;
        c = c == &panel->grid ? &panel->grid.cursorCell() : c;
        c->grabKeyboardFocus();
        ASSERT_TRUE (c->hasKeyboardFocus (false)) << name;
    }

    juce::RangedAudioParameter& param (int track, int index) { return *proc.trackParams[track][index]; }
};

TEST_F (KeyboardTest, TabReachesEveryControlInReadingOrderAndShiftTabGoesBack)
{
    const int n = (int) std::size (kExpectedOrder);
    // Every control of the layout tables is a stop.
    EXPECT_EQ (n, (int) (std::size (layout::kWidgets) + std::size (layout::kKeys) + 9));

    for (int i = 0; i < n; ++i)
    {
        ASSERT_TRUE (keys->tab()) << "Tab was not used at stop " << i;
        EXPECT_EQ (focusedStop(), componentNamed (kExpectedOrder[i])) << "stop " << i << ": expected " << kExpectedOrder[i];
    }
    keys->tab();
    EXPECT_EQ (focusedStop(), componentNamed (kExpectedOrder[0])) << "Tab goes round";
    keys->tab (1, true);
    EXPECT_EQ (focusedStop(), componentNamed (kExpectedOrder[n - 1])) << "Shift+Tab goes back round";
    for (int i = n - 2; i >= 0; --i)
    {
        keys->tab (1, true);
        ASSERT_EQ (focusedStop(), componentNamed (kExpectedOrder[i])) << "back to stop " << i;
    }

    // From the panel itself Shift+Tab starts at the end; with nothing holding the keys, as a
    // host's window may leave it, Tab starts at the beginning.
    panel->grabKeyboardFocus();
    keys->tab (1, true);
    EXPECT_EQ (focusedStop(), componentNamed (kExpectedOrder[n - 1]));
    juce::Component::unfocusAllComponents();
    ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr);
    EXPECT_TRUE (keys->tab());
    EXPECT_EQ (focusedStop(), componentNamed (kExpectedOrder[0]));
    juce::Component::unfocusAllComponents();
    EXPECT_FALSE (keys->press (KeyPress (' '))); // the space bar still goes on

    // The order the tools count with is the same.
    EXPECT_EQ (cv::ui::tabsTo ("widget:cutoff"), 45);
    EXPECT_EQ (juce::String (kExpectedOrder[44]), "widget:cutoff");
}

TEST_F (KeyboardTest, KeysChangeValuesAsStatedEachAsOneGesture)
{
    struct Case
    {
        const char* control;
        juce::RangedAudioParameter* (*target) (CorvaneProcessor&);
        float from;
        int key;
        juce::ModifierKeys mods;
        float expected;
    };
    const auto cutoff = [] (CorvaneProcessor& p) { return p.trackParams[0][tp::cutoff]; };
    const auto pitch = [] (CorvaneProcessor& p) { return p.trackParams[0][tp::pitch]; };       // -24..24
    const auto slices = [] (CorvaneProcessor& p) { return p.trackParams[0][tp::slices]; };     // 1..64
    const auto fType = [] (CorvaneProcessor& p) { return p.trackParams[0][tp::fType]; };       // LP BP HP
    const auto reverse = [] (CorvaneProcessor& p) { return p.trackParams[0][tp::reverse]; };
    const auto level2 = [] (CorvaneProcessor& p) { return p.trackParams[1][tp::level]; };
    const auto xfade = [] (CorvaneProcessor& p) { return p.globalParams[gp::xfade]; };
    const Case cases[] = {
        { "cutoff", cutoff, 0.5f, KeyPress::upKey, kNone, 0.51f },
        { "cutoff", cutoff, 0.5f, KeyPress::rightKey, kNone, 0.51f },
        { "cutoff", cutoff, 0.5f, KeyPress::downKey, kNone, 0.49f },
        { "cutoff", cutoff, 0.5f, KeyPress::leftKey, kNone, 0.49f },
        { "cutoff", cutoff, 0.5f, KeyPress::upKey, kShift, 0.501f },
        { "cutoff", cutoff, 0.5f, KeyPress::downKey, kShift, 0.499f },
        { "cutoff", cutoff, 0.5f, KeyPress::pageUpKey, kNone, 0.6f },
        { "cutoff", cutoff, 0.5f, KeyPress::pageDownKey, kNone, 0.4f },
        { "cutoff", cutoff, 0.5f, KeyPress::homeKey, kNone, 0.0f },
        { "cutoff", cutoff, 0.5f, KeyPress::endKey, kNone, 1.0f },
        { "cutoff", cutoff, 0.5f, KeyPress::deleteKey, kNone, 1.0f }, // its default
        { "cutoff", cutoff, 0.995f, KeyPress::upKey, kNone, 1.0f },   // held at the end
        { "pitch", pitch, 0.5f, KeyPress::upKey, kNone, 25.0f / 48.0f },        // one semitone
        { "pitch", pitch, 0.5f, KeyPress::upKey, kShift, 25.0f / 48.0f },       // no finer step
        { "pitch", pitch, 0.5f, KeyPress::pageDownKey, kNone, 19.0f / 48.0f },  // a tenth: 5 semitones
        { "slices", slices, 0.0f, KeyPress::upKey, kNone, 1.0f / 63.0f },       // one slice more
        { "slices", slices, 0.0f, KeyPress::pageUpKey, kNone, 6.0f / 63.0f },
        { "slices", slices, 0.0f, KeyPress::endKey, kNone, 1.0f },
        { "fType", fType, 0.0f, KeyPress::upKey, kNone, 0.5f },
        { "fType", fType, 1.0f, KeyPress::upKey, kNone, 1.0f },
        { "fType", fType, 0.5f, KeyPress::returnKey, kNone, 1.0f },
        { "fType", fType, 1.0f, KeyPress::returnKey, kNone, 0.0f },             // round to the bottom
        { "reverse", reverse, 0.0f, KeyPress::returnKey, kNone, 1.0f },
        { "reverse", reverse, 1.0f, KeyPress::returnKey, kNone, 0.0f },
        { "reverse", reverse, 1.0f, KeyPress::downKey, kNone, 0.0f },
        { "level2", level2, 0.8f, KeyPress::downKey, kNone, 0.79f },
        { "level2", level2, 0.8f, KeyPress::homeKey, kNone, 0.0f },
        { "xfade", xfade, 0.0f, KeyPress::endKey, kNone, 1.0f },
        { "xfade", xfade, 0.3f, KeyPress::backspaceKey, kNone, 0.0f },
    };
    for (const auto& c : cases)
    {
        auto& p = *c.target (proc);
        SCOPED_TRACE (juce::String (c.control) + " from " + juce::String (c.from) + ", key "
                      + KeyPress (c.key, c.mods, 0).getTextDescription());
        p.setValueNotifyingHost (c.from);
        focus (("widget:" + juce::String (c.control)).toRawUTF8());
        int begun = 0, ended = 0;
        struct Gestures : juce::AudioProcessorParameter::Listener
        {
            int& b;
            int& e;
            Gestures (int& bb, int& ee) : b (bb), e (ee) {}
            void parameterValueChanged (int, float) override {}
            void parameterGestureChanged (int, bool starting) override { ++(starting ? b : e); }
        } gestures (begun, ended);
        p.addListener (&gestures);
        EXPECT_TRUE (keys->press (KeyPress (c.key, c.mods, 0)));
        p.removeListener (&gestures);
        EXPECT_NEAR (p.getValue(), c.expected, 1.0e-5f);
        if (std::abs (c.expected - c.from) > 1.0e-6f)
        {
            EXPECT_EQ (begun, 1);
            EXPECT_EQ (ended, 1);
        }
    }
}

TEST_F (KeyboardTest, ReturnPressesAKeyAndTheStepKnobsStepThroughTheirValues)
{
    focus ("key:mute2");
    EXPECT_TRUE (keys->press (KeyPress::returnKey));
    EXPECT_EQ (param (1, tp::mute).getValue(), 1.0f);
    EXPECT_TRUE (keys->press (KeyPress::returnKey));
    EXPECT_EQ (param (1, tp::mute).getValue(), 0.0f);

    focus ("key:track3");
    EXPECT_TRUE (keys->press (KeyPress::returnKey));
    EXPECT_EQ (proc.selTrack.load(), 2);
    EXPECT_TRUE (panel->keyFor ("track3")->pressed); // shown pressed for a moment
    EXPECT_TRUE (pumpUntil ([this] { return ! panel->keyFor ("track3")->pressed; }, 2000));

    focus ("key:lock");
    keys->press (KeyPress::returnKey);
    ASSERT_EQ (panel->mode, Mode::Lock);
    panel->stepPressed (2, 4, false, false); // select step 5 of track 3
    step (2, 4).vel = 100;
    focus ("widget:stepVel");
    keys->press (KeyPress::upKey);
    EXPECT_EQ (step (2, 4).vel.load(), 101);
    keys->press (KeyPress::pageDownKey); // a tenth of 1..127: 13
    EXPECT_EQ (step (2, 4).vel.load(), 88);
    step (2, 4).chance = 50;
    focus ("widget:stepChance");
    keys->press (KeyPress::downKey);
    EXPECT_EQ (step (2, 4).chance.load(), 49);
    focus ("widget:stepRetrig");
    keys->press (KeyPress::endKey);
    EXPECT_EQ (step (2, 4).retrig.load(), 8);

    // Shift+F10 opens a control's menu, as a popup click does.
    focus ("widget:cutoff");
    EXPECT_TRUE (keys->press (KeyPress::F10Key, kShift));
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
}

TEST_F (KeyboardTest, ArrowsMoveAcrossTheStepsAndPagesAndReturnSwitchesOne)
{
    const int tabs = cv::ui::tabsTo ("grid");
    keys->tab (tabs);
    ASSERT_EQ (juce::Component::getCurrentlyFocusedComponent(), panel->grid.cells[0][0].get());

    EXPECT_TRUE (keys->press (KeyPress::returnKey));
    EXPECT_TRUE (step (0, 0).on.load());
    for (int i = 0; i < 3; ++i)
        keys->press (KeyPress::rightKey);
    keys->press (KeyPress::downKey);
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), panel->grid.cells[1][3].get());
    keys->press (KeyPress::returnKey);
    EXPECT_TRUE (step (1, 3).on.load());
    EXPECT_EQ (proc.selTrack.load(), 1); // a step of another track selects it, as a click does
    keys->press (KeyPress::returnKey);
    EXPECT_FALSE (step (1, 3).on.load());

    // Past the page's last key comes the next page's first step.
    for (int i = 0; i < 13; ++i)
        keys->press (KeyPress::rightKey);
    EXPECT_EQ (proc.page.load(), 1);
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), panel->grid.cells[1][0].get());
    keys->press (KeyPress::returnKey);
    EXPECT_TRUE (step (1, 16).on.load());
    keys->press (KeyPress::leftKey);
    EXPECT_EQ (proc.page.load(), 0);
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), panel->grid.cells[1][15].get());
    keys->press (KeyPress::upKey);
    keys->press (KeyPress::upKey); // held at the top row
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), panel->grid.cells[0][15].get());

    // Shift+F10 selects a step for locks, as a right click does; Shift+Return adds one.
    keys->press (KeyPress::F10Key, kShift);
    EXPECT_EQ (panel->mode, Mode::Lock);
    EXPECT_EQ (panel->selection, std::set<int> ({ 15 }));
    keys->press (KeyPress::leftKey);
    keys->press (KeyPress::returnKey, kShift);
    EXPECT_EQ (panel->selection, std::set<int> ({ 14, 15 }));

    // Tab leaves the grid for the first track row, and Shift+Tab comes back to the same key.
    keys->tab();
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), panel->rows[0].get());
    keys->tab (1, true);
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), panel->grid.cells[0][14].get());
}

TEST_F (KeyboardTest, RowsWindowsAndTheScreenAnswerReturn)
{
    focus ("row:3");
    EXPECT_TRUE (keys->press (KeyPress::returnKey));
    EXPECT_EQ (proc.selTrack.load(), 2);

    focus ("window:preset");
    EXPECT_TRUE (keys->press (KeyPress::returnKey));
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    focus ("window:shape");
    EXPECT_TRUE (keys->press (KeyPress::returnKey));
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    focus ("window:help");
    EXPECT_FALSE (keys->press (KeyPress::returnKey)); // it only shows

    ASSERT_TRUE (pumpUntil ([this] { panel->refresh (false); return panel->screen.sliceCount > 2; }));
    focus ("screen");
    keys->press (KeyPress::rightKey);
    keys->press (KeyPress::rightKey);
    EXPECT_EQ (panel->screen.hoverSlice, 1);
    keys->press (KeyPress::returnKey);
    EXPECT_TRUE (panel->screen.flash.startsWith ("SLICE 2"));
}

TEST_F (KeyboardTest, SpaceAndOtherUnusedKeysGoOnToTheHost)
{
    const char* const stops[] = { "widget:cutoff", "widget:fType", "widget:reverse", "widget:level1", "widget:xfade",
                                  "key:dice",      "key:mute1",    "grid",           "row:1",          "window:preset",
                                  "window:help",   "screen" };
    const auto unused = { KeyPress (' '), KeyPress ('a'), KeyPress (KeyPress::F5Key), KeyPress (KeyPress::escapeKey),
                          KeyPress ('z', juce::ModifierKeys::ctrlModifier, 0),
                          KeyPress (KeyPress::upKey, juce::ModifierKeys::ctrlModifier, 0) };
    const auto valuesBefore = [this] {
        std::vector<float> v;
        for (auto* p : proc.getParameters())
            v.push_back (p->getValue());
        return v;
    }();
    for (const char* stop : stops)
    {
        focus (stop);
        for (const auto& key : unused)
            EXPECT_FALSE (keys->press (key)) << stop << ": " << key.getTextDescription();
    }
    panel->grabKeyboardFocus();
    EXPECT_FALSE (keys->press (KeyPress (' ')));
    EXPECT_FALSE (keys->press (KeyPress (KeyPress::upKey)));

    std::vector<float> after;
    for (auto* p : proc.getParameters())
        after.push_back (p->getValue());
    EXPECT_EQ (after, valuesBefore);
    for (int t = 0; t < 3; ++t)
        for (int s = 0; s < 64; ++s)
            EXPECT_FALSE (step (t, s).on.load());
}

TEST_F (KeyboardTest, TheRingShowsAfterTheFirstKeyAndGoesWithTheFirstClick)
{
    EXPECT_FALSE (panel->focusRing.isVisible());
    keys->tab (cv::ui::tabsTo ("widget:cutoff"));
    ASSERT_TRUE (pumpUntil ([this] { return panel->focusRing.isVisible(); }, 2000));
    auto* cutoff = panel->widget ("cutoff");
    EXPECT_EQ (panel->focusRing.target(), cutoff);
    EXPECT_TRUE (panel->focusRing.getBounds().contains (cutoff->getBounds().reduced (9)));
    EXPECT_TRUE (panel->focusRing.isAlwaysOnTop());

    // A click anywhere hides it, and leaves the focus where the click puts it.
    mouse->click ({ 1000.0f, 480.0f }); // the bare plate between two sections
    EXPECT_FALSE (panel->focusRing.isVisible());
    EXPECT_TRUE (panel->hasKeyboardFocus (false));

    // A click on a knob gives it the keys without a ring; the first key brings the ring back.
    mouse->click ({ 484.0f, 402.0f });
    EXPECT_TRUE (panel->widget ("reso")->hasKeyboardFocus (false));
    pump (30);
    EXPECT_FALSE (panel->focusRing.isVisible());
    const float before = param (0, tp::reso).getValue();
    keys->press (KeyPress::upKey);
    EXPECT_NEAR (param (0, tp::reso).getValue(), before + 0.01f, 1.0e-5f);
    ASSERT_TRUE (pumpUntil ([this] { return panel->focusRing.isVisible(); }, 2000));
    EXPECT_EQ (panel->focusRing.target(), panel->widget ("reso"));

    // The ring follows the grid's keys one by one.
    keys->tab (cv::ui::tabsTo ("grid") - cv::ui::tabsTo ("widget:reso"));
    keys->press (KeyPress::rightKey);
    ASSERT_TRUE (pumpUntil ([this] { return panel->focusRing.target() == panel->grid.cells[0][1].get(); }, 2000));
    const auto face = layout::stepFace (0, 1);
    EXPECT_TRUE (panel->focusRing.getBounds().contains (juce::Rectangle<int> (face.x, face.y, face.w, face.h)));
}

} // namespace
