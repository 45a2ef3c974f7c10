// The front panel on a real window, driven by synthesised mouse input at the layout's
// coordinates: bindings, modes, locks, scenes, the step knobs and the keys' actions.
#include "BankHelpers.h"
#include "PanelHelpers.h"

#include "editor/Layout.h"
#include "editor/Panel.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace
{

using cv::test::Mouse;
using cv::test::pumpUntil;
using cv::ui::Panel;
using Mode = cv::ui::Panel::Mode;
namespace layout = cv::layout;

const auto kShift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);

// A key that is in no layout row throws, since a reference has no null to return, and gtest
// reports the exception as a failure of that test.
const layout::WidgetRow& rowOf (const char* key)
{
    for (const auto& row : layout::kWidgets)
        if (juce::String (row.key) == key)
            return row;
    throw std::runtime_error ("no such control");
}

// The parameter a layout row names, resolved by its ID for selected track t.
juce::RangedAudioParameter* expectedParameter (CorvaneProcessor& proc, const layout::WidgetRow& row, int t)
{
    const juce::String entry (row.param);
    if (entry.isEmpty())
        return nullptr;
    // An entry marked '#' is per track: "#cutoff" with t = 1 becomes "t2_cutoff". An entry without
    // the mark is already a full ID and names the same parameter for each track.
    const juce::String id = entry.startsWithChar ('#') ? "t" + juce::String (t + 1) + "_" + entry.substring (1) : entry;
    return dynamic_cast<juce::RangedAudioParameter*> (proc.parameters.getParameter (id));
}

// gtest builds a new fixture for each test, so no test sees another's processor or panel. The
// processor exists from construction, but the panel, window and mouse stay null until SetUp has
// called open().
struct PanelTest : ::testing::Test, cv::test::PanelOnScreen
{
    void SetUp() override
    {
        // Has to come before open(), which puts a real window on the screen.
        CV_SKIP_WITHOUT_DISPLAY();
        open();
    }

    void press (const char* id) { mouse->click (keyCentre (id)); }

    // Turns a knob by dragging it `pixels` upwards.
    void turn (const char* key, float pixels)
    {
        const auto& row = rowOf (key);
        // Panel y grows downwards, so a positive pixel count is negated to drag up. A negative
        // count turns the knob down.
        mouse->dragBy ({ (float) row.x, (float) row.y }, { 0.0f, -pixels });
    }

    // The normalised values in the order of getParameters(), so that an index into two such
    // snapshots, or into the processor's list, means the same parameter.
    std::vector<float> allValues() const
    {
        std::vector<float> v;
        for (auto* p : proc.getParameters())
            v.push_back (p->getValue());
        return v;
    }

    // Track and index both count from 0: param (1, ...) belongs to what the panel labels track 2.
    juce::RangedAudioParameter& param (int track, int index) { return *proc.trackParams[track][index]; }
};

// Operates one control with the mouse as a user would: knobs dragged up, levers clicked,
// fader caps dragged.
void operate (Mouse& mouse, const layout::WidgetRow& row)
{
    const juce::Point<float> at ((float) row.x, (float) row.y);
    switch (row.kind)
    {
        case layout::Kind::smallKnob:
        case layout::Kind::largeKnob: mouse.dragBy (at, { 0.0f, -50.0f }); break;
        case layout::Kind::toggle2: mouse.click (at); break;
        // The caller has put the lever at value 0, and this click, 10 pixels above the row's
        // point, has to move it off that value.
        case layout::Kind::toggle3: mouse.click (at - juce::Point<float> (0.0f, 10.0f)); break;
        // The press lands half a length along from the row's point. The caller has set the
        // parameter to 0.5, so the cap is expected there, with room to travel.
        case layout::Kind::faderV: mouse.dragBy (at + juce::Point<float> (0.0f, 0.5f * (float) row.length), { 0.0f, -30.0f }); break;
        case layout::Kind::faderH: mouse.dragBy (at + juce::Point<float> (0.5f * (float) row.length, 0.0f), { 46.0f, 0.0f }); break;
    }
}

TEST_F (PanelTest, EveryLayoutRowIsPlacedAndEditsItsParameterForEveryTrack)
{
    // The loop below indexes both lists with the same i, so a difference in size has to stop the
    // test before an access runs past the end.
    ASSERT_EQ (panel->widgets.size(), std::size (layout::kWidgets));
    for (int t = 0; t < 3; ++t)
    {
        // Rows with a per-track parameter must be bound anew here, while rows naming a global
        // parameter must come out with the same one on all three passes.
        panel->selectTrack (t);
        for (size_t i = 0; i < std::size (layout::kWidgets); ++i)
        {
            const auto& row = layout::kWidgets[i];
            SCOPED_TRACE (juce::String (row.key) + " on track " + juce::String (t + 1));
            auto* w = panel->widgets[i].get();
            ASSERT_EQ (w->key, row.key);
            const auto r = layout::widgetBounds (row);
            EXPECT_EQ (w->getBounds(), juce::Rectangle<int> (r.x, r.y, r.w, r.h));
            if (layout::isKnob (row.kind))
            {
                auto* knob = dynamic_cast<cv::ui::FilmKnob*> (w);
                ASSERT_NE (knob, nullptr);
                EXPECT_EQ (knob->size, layout::knobSize (row.kind));
            }
            else if (layout::isToggle (row.kind))
            {
                auto* toggle = dynamic_cast<cv::ui::Toggle*> (w);
                ASSERT_NE (toggle, nullptr);
                EXPECT_EQ (toggle->positions, row.kind == layout::Kind::toggle3 ? 3 : 2);
            }
            else
            {
                auto* fader = dynamic_cast<cv::ui::Fader*> (w);
                ASSERT_NE (fader, nullptr);
                EXPECT_EQ (fader->horizontal, row.kind == layout::Kind::faderH);
                EXPECT_EQ (fader->length, row.length);
            }

            auto* expected = expectedParameter (proc, row, t);
            EXPECT_EQ (w->param, expected);
            if (expected != nullptr)
                expected->setValueNotifyingHost (layout::isToggle (row.kind) ? 0.0f : 0.5f);
            // Taken after the starting value is set, so that the setup itself does not count as an
            // edit. The start of 0.5, or 0 for a lever, leaves the gesture somewhere to go.
            const auto before = allValues();
            operate (*mouse, row);
            const auto after = allValues();
            // Exactly the named parameter moved; a control without one moves none.
            for (size_t k = 0; k < before.size(); ++k)
            {
                // A row without a parameter makes this false for all k, so the gesture on it must
                // leave the whole list unchanged, compared exactly and not within a tolerance.
                const bool isExpected = expected != nullptr && proc.getParameters()[(int) k] == expected;
                if (isExpected)
                    EXPECT_NE (after[k], before[k]) << "the control did not edit its parameter";
                else
                    EXPECT_EQ (after[k], before[k]) << "it edited " << proc.getParameters()[(int) k]->getName (32);
            }
        }
    }
}

TEST_F (PanelTest, LockAndSceneKeysToggleTheirModes)
{
    press ("lock");
    EXPECT_EQ (panel->mode, Mode::Lock);
    mouse->click (stepCentre (0, 2));
    // The selection holds step indices from 0, so the third key of the row is 2.
    EXPECT_EQ (panel->selection, std::set<int> ({ 2 }));
    press ("lock");
    EXPECT_EQ (panel->mode, Mode::Normal);
    EXPECT_TRUE (panel->selection.empty());

    // A scene key pressed in LOCK switches straight to its scene, and the other scene key switches
    // across. Pressing the key of the current mode is what leads back to Normal.
    press ("lock");
    press ("sceneA");
    EXPECT_EQ (panel->mode, Mode::SceneA);
    press ("sceneB");
    EXPECT_EQ (panel->mode, Mode::SceneB);
    press ("sceneB");
    EXPECT_EQ (panel->mode, Mode::Normal);
}

TEST_F (PanelTest, InLockModeAKnobWritesALockIntoTheSelectedStep)
{
    auto& cutoff = param (0, cv::tp::cutoff);
    // Locks are numbered separately from the parameters: this is the bit in a step's lockMask and
    // the index given to lockValue.
    const int slot = cv::lockSlotOf (cv::tp::cutoff);
    cutoff.setValueNotifyingHost (0.5f);

    // LOCK without a selected step: the knob still edits its parameter.
    press ("lock");
    // A knob's travel is 200 pixels for the full range, so 20 pixels add 0.1 and take 0.5 to 0.6.
    // The other knob turns in these tests count on the same scale.
    turn ("cutoff", 20.0f);
    EXPECT_NEAR (cutoff.getValue(), 0.6f, 0.01f);
    // Kept to compare exactly later: once a step is selected, the knob must not touch the
    // parameter at all.
    const float parameterValue = cutoff.getValue();

    mouse->click (stepCentre (0, 4)); // step 5
    EXPECT_EQ (panel->selection, std::set<int> ({ 4 }));
    EXPECT_TRUE (step (0, 4).on.load());
    auto* knob = panel->widget ("cutoff");
    // Selecting a step installs the hooks at once, but there is no override value until the step
    // really holds a lock for this knob.
    EXPECT_NE (knob->overrideHooks, nullptr);
    EXPECT_FALSE (knob->hasOverrideValue());

    turn ("cutoff", 40.0f);
    EXPECT_EQ (cutoff.getValue(), parameterValue);
    EXPECT_TRUE ((step (0, 4).lockMask.load() >> slot) & 1u);
    // The step had no lock, so the turn starts from the parameter's value: 0.6 + 40 / 200 = 0.8.
    EXPECT_NEAR (step (0, 4).lockValue (slot), parameterValue + 0.2f, 0.01f);
    EXPECT_TRUE (knob->hasOverrideValue()); // its lamp is lit
    EXPECT_TRUE (panel->screen.flash.startsWith ("CUTOFF  "));
    EXPECT_TRUE (panel->screen.flash.endsWith ("  (LOCKED)")) << panel->screen.flash;
    // The step next to the selected one stays without locks.
    EXPECT_EQ (step (0, 5).lockMask.load(), 0u);

    // Double-clicking takes the lock out again and leaves the parameter alone.
    mouse->doubleClick ({ 414.0f, 398.0f });
    EXPECT_EQ (step (0, 4).lockMask.load(), 0u);
    EXPECT_EQ (cutoff.getValue(), parameterValue);
    EXPECT_TRUE (panel->screen.flash.endsWith ("  (NOT LOCKED)")) << panel->screen.flash;

    // A choice is never locked: it keeps editing its parameter.
    EXPECT_EQ (panel->widget ("loop")->overrideHooks, nullptr);
    EXPECT_EQ (panel->widget ("level2")->overrideHooks, nullptr); // another track's fader
    EXPECT_NE (panel->widget ("level1")->overrideHooks, nullptr);
}

TEST_F (PanelTest, AStateLoadedByTheHostEndsLockModeAtTheNextRefresh)
{
    press ("lock");
    mouse->click (stepCentre (0, 3));
    // Raising the counter by hand stands in for a state loaded by the host. Calling refresh
    // directly spares the test from waiting for the panel's own refresh.
    ++proc.stateGeneration;
    panel->refresh (false);
    EXPECT_EQ (panel->mode, Mode::Normal);
    EXPECT_TRUE (panel->selection.empty());
    EXPECT_EQ (panel->widget ("cutoff")->overrideHooks, nullptr);

    // A scene mode stays; another track selected from outside re-binds the controls.
    press ("sceneB");
    // Written to the processor and not through panel->selectTrack, so the controls follow only if
    // the refresh notices the change.
    proc.selTrack = 2;
    panel->refresh (false);
    EXPECT_EQ (panel->mode, Mode::SceneB);
    EXPECT_EQ (panel->widget ("cutoff")->param, proc.trackParams[2][cv::tp::cutoff]);
    EXPECT_FLOAT_EQ (panel->keyFor ("track3")->lens, 1.0f);
}

// Records the film frame a knob shows each time it is painted into its window: the component
// paints through this hook in place of drawing itself directly.
struct PaintedFrame : juce::CachedComponentImage
{
    explicit PaintedFrame (cv::ui::FilmKnob& k) : knob (k) {}
    void paint (juce::Graphics& g) override
    {
        // Read right before the knob draws, on the same thread, so it is the frame that reaches
        // the window.
        frame = knob.frame();
        // JUCE calls this hook in place of the component's own painting, so without this call the
        // knob would not be drawn.
        knob.paintEntireComponent (g, false);
    }
    // True lets JUCE pass the repaint on to the window. With false the hook would claim to handle
    // it alone, and the tests would wait for a paint that never comes.
    bool invalidateAll() override { return true; }
    bool invalidate (const juce::Rectangle<int>&) override { return true; }
    void releaseResources() override {}

    cv::ui::FilmKnob& knob;
    // No value in 0..1 gives frame -1, so a wait for a frame cannot end before the first paint.
    int frame = -1;
};

TEST_F (PanelTest, HostAutomationMovesItsKnobWithinOneRefresh)
{
    struct Case
    {
        const char* key;
        juce::RangedAudioParameter* automated;
    };
    const Case cases[] = { { "cutoff", &param (0, cv::tp::cutoff) }, { "swing", proc.globalParams[cv::gp::swing] } };
    // A knob's film strip has 61 frames: value v shows frame round(60 v).
    const auto frameOf = [] (const juce::RangedAudioParameter* p) { return (int) std::lround (60.0f * p->getValue()); };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        auto* knob = dynamic_cast<cv::ui::FilmKnob*> (panel->widget (c.key));
        ASSERT_NE (knob, nullptr);
        auto* painted = new PaintedFrame (*knob); // owned by the knob
        knob->setCachedComponentImage (painted);
        c.automated->setValueNotifyingHost (0.1f);
        // Worked out from the value read back, in case the parameter rounds what it was given.
        // Exactly 0.1 gives frame 6, and 0.9 gives 54.
        const int before = frameOf (c.automated);
        // The old frame must have been painted first; otherwise a late first paint could pass for
        // the reaction to the automation.
        ASSERT_TRUE (pumpUntil ([&] { return painted->frame == before; }));

        // The host moves the parameter from its own thread, as automation does.
        std::thread host ([&] { c.automated->setValueNotifyingHost (0.9f); });
        // Joining before the message loop runs again means the change is complete when the tick is
        // read below.
        host.join();
        const int after = frameOf (c.automated);
        // With equal frames the checks below would pass without any repaint.
        ASSERT_NE (after, before);
        // A refresh already queued when the change came may run first; the one after it is the
        // first refresh that starts after the change. By then the knob shows the new value, and
        // its window repaints it.
        const int changedAt = panel->tick;
        ASSERT_TRUE (pumpUntil ([&] { return panel->tick >= changedAt + 2; }));
        EXPECT_EQ (knob->frame(), after);
        EXPECT_TRUE (pumpUntil ([&] { return painted->frame == after; }, 1000)) << "painted frame " << painted->frame;
        // This deletes the hook, so `painted` must not be used afterwards.
        knob->setCachedComponentImage (nullptr);
    }
}

TEST_F (PanelTest, RightClickOnAStepEntersLockWithThatStepSelected)
{
    // Switched off first, so that the last check shows the right click itself turned the step on.
    step (1, 6).on = false;
    mouse->rightClick (stepCentre (1, 6));
    // The step's row is its track: clicking in row 1 also selects that track.
    EXPECT_EQ (proc.selTrack.load(), 1);
    EXPECT_EQ (panel->mode, Mode::Lock);
    EXPECT_EQ (panel->selection, std::set<int> ({ 6 }));
    EXPECT_TRUE (step (1, 6).on.load());
}

TEST_F (PanelTest, ShiftClickAddsAndRemovesSelectedSteps)
{
    press ("lock");
    mouse->click (stepCentre (0, 2));
    mouse->click (stepCentre (0, 4), kShift);
    mouse->click (stepCentre (0, 7), kShift);
    EXPECT_EQ (panel->selection, std::set<int> ({ 2, 4, 7 }));
    // Shift on a step that is already selected takes it out and keeps the others.
    mouse->click (stepCentre (0, 2), kShift);
    EXPECT_EQ (panel->selection, std::set<int> ({ 4, 7 }));
    step (0, 4).writeLock (0, 0.3f);
    step (0, 4).slice = 9;
    // The status line names the lowest selected step, how many more, its locks and slice.
    const int slices = proc.slicesFor (0, std::vector<int32_t> (65).data());
    // Steps 4 and 7 are selected, so the text names step 5, counted from 1, and "+1" for the
    // other. The slice wraps at the current count: 9 shows as 2 of 8 slices, or as 10 of 16.
    EXPECT_EQ (panel->statusText(), "LOCK  STEP 5 +1  1 LOCKS  SLICE " + juce::String (9 % slices + 1));
    // A plain click makes a new selection of one.
    mouse->click (stepCentre (0, 9));
    EXPECT_EQ (panel->selection, std::set<int> ({ 9 }));
}

TEST_F (PanelTest, ClearRemovesLocksOfTheSelectionOrClearsTheTrack)
{
    for (int s : { 0, 4, 8 })
    {
        step (1, s).on = true;
        step (1, s).writeLock (2, 0.7f);
    }
    panel->selectTrack (1);
    press ("lock");
    mouse->click (stepCentre (1, 4));
    // CLEAR depends on the selection: with steps selected it removes just their locks, and the
    // steps stay on.
    press ("clear");
    EXPECT_EQ (panel->screen.flash, "LOCKS CLEARED");
    EXPECT_EQ (step (1, 4).lockMask.load(), 0u);
    EXPECT_NE (step (1, 8).lockMask.load(), 0u); // not selected: kept
    EXPECT_TRUE (step (1, 4).on.load());

    // Needed before the second CLEAR: with step 5 still selected, the key would take locks off
    // again and not clear the track.
    press ("lock"); // back to Normal, nothing selected
    press ("clear");
    EXPECT_EQ (panel->screen.flash, "TRACK 2 CLEARED (UNDO TAKES IT BACK)");
    for (int s : { 0, 4, 8 })
        EXPECT_FALSE (step (1, s).on.load());
    press ("undo");
    EXPECT_EQ (panel->screen.flash, "UNDO");
    // Step 8 kept its lock through the first CLEAR and was switched off by the second, so finding
    // it on shows that the whole-track clear was undone.
    EXPECT_TRUE (step (1, 8).on.load());
}

TEST_F (PanelTest, NextAndPrevWrapAroundTheTwelveKits)
{
    struct Case
    {
        int from;
        const char* key;
        int to;
    };
    // An index of -1 means that no kit is current, and both keys then go to kit 0. Plain wrapping
    // would not do for "prev": (-1 - 1 + 12) % 12 is 10.
    const Case cases[] = { { 11, "next", 0 }, { 0, "prev", 11 }, { 4, "next", 5 }, { 4, "prev", 3 }, { -1, "next", 0 }, { -1, "prev", 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.key) + " from " + juce::String (c.from));
        proc.presetIndex = c.from;
        press (c.key);
        EXPECT_EQ (proc.presetIndex, c.to);
    }
}

TEST_F (PanelTest, BpmKeysHalveAndDoubleTheSampleTempoWithinLimits)
{
    struct Case
    {
        double from;
        const char* key;
        double to;
        const char* message;
    };
    // The second and fourth cases run into the limits: 30 / 2 = 15 is raised to 20, and 600 * 2 =
    // 1200 is held at 999.
    const Case cases[] = {
        { 120.0, "bpmHalf", 60.0, "SAMPLE TEMPO 60.0 BPM" },  { 30.0, "bpmHalf", 20.0, "SAMPLE TEMPO 20.0 BPM" },
        { 87.5, "bpmDouble", 175.0, "SAMPLE TEMPO 175.0 BPM" }, { 600.0, "bpmDouble", 999.0, "SAMPLE TEMPO 999.0 BPM" },
    };
    panel->selectTrack (2);
    const double firstTrackTempo = proc.slots[0].tempo.load();
    for (const auto& c : cases)
    {
        proc.slots[2].tempo = c.from;
        // Any valid kit will do. It is set again for each case so that the -1 below must come from
        // this key press.
        proc.presetIndex = 3;
        press (c.key);
        EXPECT_DOUBLE_EQ (proc.slots[2].tempo.load(), c.to);
        EXPECT_EQ (panel->screen.flash, c.message);
        EXPECT_EQ (proc.presetIndex, -1);
    }
    // The keys act on the selected track's sample, so the first track's tempo must not have moved.
    EXPECT_DOUBLE_EQ (proc.slots[0].tempo.load(), firstTrackTempo);
}

TEST_F (PanelTest, SceneEditingStoresKnobValuesAndLeavesTheOthersOnTheirParameters)
{
    press ("sceneA");
    // These controls get no hooks in a scene mode, so they go on editing their parameters, as the
    // turn of "swing" below shows.
    for (const char* key : { "xfade", "swing", "dlyTime", "sliceMode", "slices" })
        EXPECT_EQ (panel->widget (key)->overrideHooks, nullptr) << key;

    auto& feedback = *proc.globalParams[cv::gp::dlyFdbk];
    feedback.setValueNotifyingHost (0.5f);
    const int slot = cv::kSceneGlobalBase; // dlyFdbk is the first global a scene holds
    turn ("dlyFdbk", 40.0f);
    EXPECT_FLOAT_EQ (feedback.getValue(), 0.5f);
    // An empty slot shows the parameter's value, so the turn starts from there.
    EXPECT_NEAR (proc.scenes.a[slot].load(), 0.7f, 0.01f);
    // NaN marks a slot that the scene does not hold. Editing scene A must leave the same slot of
    // scene B empty.
    EXPECT_TRUE (std::isnan (proc.scenes.b[slot].load()));
    EXPECT_TRUE (panel->screen.flash.endsWith ("  (IN SCENE)")) << panel->screen.flash;

    auto& swing = *proc.globalParams[cv::gp::swing];
    swing.setValueNotifyingHost (0.5f);
    turn ("swing", 20.0f);
    EXPECT_NEAR (swing.getValue(), 0.6f, 0.01f);

    // Grain knobs and the level fader of track 3 belong to the scene too, on their track.
    turn ("grSpray", 30.0f);
    // The slot belongs to track index 2 although this test never selects that track. A finite
    // value means the slot is now held.
    EXPECT_TRUE (std::isfinite (proc.scenes.a[cv::sceneGrainSlot (0, 2)].load()));
    EXPECT_NE (panel->widget ("level3")->overrideHooks, nullptr);

    // A fixed point in panel coordinates that has to land on the dlyFdbk knob, so it must follow
    // if that row moves in the layout.
    mouse->doubleClick ({ 1160.0f, 560.0f });
    EXPECT_TRUE (std::isnan (proc.scenes.a[slot].load()));
    EXPECT_TRUE (panel->screen.flash.endsWith ("  (NOT IN SCENE)")) << panel->screen.flash;
    EXPECT_FLOAT_EQ (feedback.getValue(), 0.5f);
}

TEST_F (PanelTest, StepKnobsEditTheSelectedStepsInLockMode)
{
    auto* retrig = panel->widget ("stepRetrig");
    float v = 0.0f;
    // The getter returns false when there is no step value to show, and the value text then tells
    // the user what to do.
    EXPECT_FALSE (retrig->getter (v)); // dimmed outside LOCK
    EXPECT_EQ (panel->valueTextOf (*retrig), "SELECT A STEP (LOCK)");

    press ("lock");
    mouse->click (stepCentre (0, 1));
    mouse->click (stepCentre (0, 3), kShift);
    // Both steps start at 1, and 28 / 14 = 2 notches up give 3. One turn writes the result into
    // each selected step.
    turn ("stepRetrig", 28.0f); // two steps of 14 pixels
    EXPECT_EQ (step (0, 1).retrig.load(), 3);
    EXPECT_EQ (step (0, 3).retrig.load(), 3);
    EXPECT_EQ (panel->screen.flash, "STEP RETRIG  3X");

    turn ("stepCond", 14.0f);
    // One notch from condition 0 gives 1, whose text is "1:2".
    EXPECT_EQ (step (0, 1).cond.load(), 1);
    EXPECT_EQ (panel->valueTextOf (*panel->widget ("stepCond")), "1:2");

    step (0, 1).vel = 100;
    // Far more than enough to reach the bottom from 100. Velocity stops at 1, not 0, and step 3
    // gets the same result although its own velocity was never set here.
    turn ("stepVel", -200.0f);
    EXPECT_EQ (step (0, 1).vel.load(), 1);
    EXPECT_EQ (step (0, 3).vel.load(), 1);
    // Step 3's chance is left alone: the text comes from the lowest selected step, as in the
    // status line.
    step (0, 1).chance = 50;
    EXPECT_EQ (panel->valueTextOf (*panel->widget ("stepChance")), "50%");
    EXPECT_EQ (proc.presetIndex, -1);
}

TEST_F (PanelTest, KeysShowTheirMessages)
{
    struct Case
    {
        const char* key;
        const char* message;
    };
    panel->selectTrack (2);
    // The order matters for one pair: "copy" fills the clipboard that "paste" then takes from. All
    // the keys act with track 3 selected.
    const Case cases[] = {
        { "dice", "DICE TRACK 3 (UNDO TAKES IT BACK)" },
        { "grainDice", "NEW GRAIN SETTINGS ON TRACK 3" },
        { "copy", "PATTERN COPIED" },
        { "paste", "PATTERN PASTED" },
        { "marks", "AUTOMATIC SLICE MARKERS" },
    };
    for (const auto& c : cases)
    {
        press (c.key);
        EXPECT_EQ (panel->screen.flash, c.message);
    }
    EXPECT_TRUE (proc.clipboardValid);
    EXPECT_EQ (proc.slots[2].manual.count.load(), 0);
    // After MARKS the slot holds no hand-set markers, and a mode of -1 goes with the automatic
    // ones.
    EXPECT_EQ (proc.slots[2].manual.mode.load(), -1);

    // Mute keys and the LFO keys flip their parameters and light their lamps.
    press ("mute2");
    // The mute key acts on the track in its name, not on the selected track 3.
    EXPECT_GT (param (1, cv::tp::mute).getValue(), 0.5f);
    EXPECT_FLOAT_EQ (panel->keyFor ("mute2")->lens, 1.0f);
    press ("lfoSync");
    // Read after the press and not assumed, so the lamp check holds whichever way the parameter
    // stood before.
    const bool synced = param (2, cv::tp::lfoSync).getValue() > 0.5f;
    EXPECT_FLOAT_EQ (panel->keyFor ("lfoSync")->lens, synced ? 1.0f : 0.0f);
    press ("page3");
    // Pages count from 0, so the key "page3" selects page 2.
    EXPECT_EQ (proc.page.load(), 2);
    EXPECT_FLOAT_EQ (panel->keyFor ("page3")->lens, 1.0f);
}

TEST_F (PanelTest, ShowHandlerTitlesAndValues)
{
    struct Case
    {
        const char* key;
        const char* title;
    };
    // The titles are not just the keys in capitals: a fader's title names its track, and "master"
    // reads MAIN LEVEL.
    const Case cases[] = { { "level2", "LEVEL 2" },     { "master", "MAIN LEVEL" },   { "xfade", "CROSSFADER" },
                           { "dlyTime", "DELAY TIME" }, { "revTone", "REVERB TONE" }, { "lfoRate", "LFO RATE" },
                           { "stepVel", "STEP VELOCITY" }, { "grScan", "GRAIN SCAN" }, { "grain", "GRAIN" },
                           { "reverse", "REVERSE" },    { "reverb", "REVERB" },       { "cutoff", "CUTOFF" } };
    for (const auto& c : cases)
        EXPECT_EQ (panel->titleOf (*panel->widget (c.key)), c.title) << c.key;

    // Gives the lever a known value, so that the expected text can be built from 0.
    param (0, cv::tp::loop).setValueNotifyingHost (0.0f);
    mouse->move (juce::Point<float> (782.0f, 250.0f)); // hover the LOOP lever
    // Moving over a control without pressing is enough to show its title and value, two spaces
    // apart.
    EXPECT_EQ (panel->screen.flash, "LOOP  " + cv::trackValueText (cv::tp::loop, 0.0f, false));
}

} // namespace
