// The panel as a screen reader reaches it, through JUCE's accessibility interface on the real
// editor window (JUCE 7 has no bridge to Linux readers, so the handlers are checked here): every
// control has a handler with a role, a title a person understands and its value as the panel
// shows it; values and actions set through the handlers do what the controls do.
#include "BankHelpers.h"
#include "GuiHelpers.h"

#include "editor/Layout.h"
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <set>

namespace
{

namespace layout = cv::layout;
namespace tp = cv::tp;
using cv::test::pumpUntil;
using Role = juce::AccessibilityRole;
using Action = juce::AccessibilityActionType;

// Gives each test its own processor, editor and on-screen window. The processor is declared first
// because the editor is built on it and must be destroyed before it; the window in turn refers to
// the editor.
struct AccessibilityTest : ::testing::Test
{
    CorvaneProcessor proc;
    std::unique_ptr<CorvaneEditor> editor;
    cv::ui::Panel* panel = nullptr;
    std::unique_ptr<cv::test::OnScreen> window;

    void SetUp() override
    {
        CV_SKIP_WITHOUT_DISPLAY();
        // The editor is built only once the bank is idle. If the wait fails, the assertion leaves
        // SetUp and the test body doesn't run, so no test meets a null panel.
        ASSERT_TRUE (pumpUntil ([this] { return cv::test::idle (proc.bank); }));
        editor = std::make_unique<CorvaneEditor> (proc);
        // Borrowed from the editor, not owned: it dangles as soon as TearDown resets the editor.
        panel = editor->panel.get();
        window = std::make_unique<cv::test::OnScreen> (*editor);
        panel->refresh (true);
    }

    void TearDown() override
    {
        // Some tests open menus through the handlers, so these go first, then the window, then the
        // editor it shows. TearDown also runs after SetUp has returned early; resetting the
        // pointers while they are still null does nothing.
        juce::PopupMenu::dismissAllActiveMenus();
        window.reset();
        editor.reset();
    }

    static juce::AccessibilityHandler& handlerOf (juce::Component& c)
    {
        auto* h = c.getAccessibilityHandler();
        // Throwing lets the helper return a reference for use inside expressions, and still fails
        // the test instead of dereferencing null.
        if (h == nullptr)
            throw std::runtime_error ("no accessibility handler");
        return *h;
    }
};

// The keys that switch something on and off; the others act once.
const std::set<juce::String> kSwitchKeys { "track1", "track2", "track3", "mute1",  "mute2",  "mute3",  "lfoSync", "lfoTrig",
                                           "lock",   "page1",  "page2",  "page3",  "page4", "sceneA", "sceneB" };

TEST_F (AccessibilityTest, EveryControlOfTheLayoutTablesHasATitledHandlerWithItsRole)
{
    for (int t = 0; t < 3; ++t)
    {
        // The same widgets are checked under each selection, because titles and values of many of
        // them follow the selected track.
        panel->selectTrack (t);
        for (const auto& row : layout::kWidgets)
        {
            SCOPED_TRACE (juce::String (row.key) + " on track " + juce::String (t + 1));
            auto& w = *panel->widget (row.key);
            auto& h = handlerOf (w);
            EXPECT_TRUE (h.getTitle().isNotEmpty());
            EXPECT_TRUE (h.getHelp().isNotEmpty());
            EXPECT_EQ (h.getRole(), row.kind == layout::Kind::toggle2 ? Role::toggleButton : Role::slider);
            auto* value = h.getValueInterface();
            // Fatal, unlike the checks around it, since the lines below dereference the pointer.
            ASSERT_NE (value, nullptr);
            // The same text the panel shows for it.
            EXPECT_EQ (value->getCurrentValueAsString(), panel->valueTextOf (w));
            EXPECT_TRUE (value->getRange().isValid());
            // The handler must report the widget's effective value, so what is read out can't
            // drift from what the control is using.
            EXPECT_DOUBLE_EQ (value->getCurrentValue(), (double) w.effectiveValue());
            EXPECT_TRUE (h.getActions().contains (Action::showMenu));
            if (row.kind == layout::Kind::toggle2)
            {
                EXPECT_TRUE (h.getCurrentState().isCheckable());
            }
        }
    }
    // Keys are checked once, after the loop, with the third track still selected.
    for (const auto& row : layout::kKeys)
    {
        SCOPED_TRACE (row.id);
        auto& h = handlerOf (*panel->keyFor (row.id));
        EXPECT_TRUE (h.getTitle().isNotEmpty());
        EXPECT_TRUE (h.getHelp().isNotEmpty());
        EXPECT_EQ (h.getRole(), kSwitchKeys.count (row.id) > 0 ? Role::toggleButton : Role::button);
        EXPECT_TRUE (h.getActions().contains (Action::press));
    }
}

TEST_F (AccessibilityTest, TitlesSayWhatAPersonWouldCallTheControl)
{
    struct Case
    {
        int selected;
        const char* key;
        const char* title;
    };
    // The selection is zero-based and the titles count from one, so cutoff with selection 1 is
    // "Track 2 cutoff". Controls tied to a fixed track or to none ignore it: level3 stays "Track 3
    // level" while track 2 is selected, and master names no track.
    const Case widgets[] = {
        { 0, "cutoff", "Track 1 cutoff" },       { 1, "cutoff", "Track 2 cutoff" },
        { 1, "level3", "Track 3 level" },        { 2, "master", "Main level" },
        { 0, "xfade", "Crossfader" },            { 0, "dlyFdbk", "Delay feedback" },
        { 2, "lfoRate", "Track 3 LFO rate" },    { 0, "fEnv", "Track 1 filter env" },
        { 1, "grSize", "Track 2 grain size" },   { 0, "stepVel", "Step velocity" },
        { 0, "stepCond", "Step condition" },     { 0, "seqLen", "Track 1 pattern length" },
    };
    for (const auto& c : widgets)
    {
        panel->selectTrack (c.selected);
        EXPECT_EQ (handlerOf (*panel->widget (c.key)).getTitle(), c.title);
    }
    // Page titles count from one at 16 steps a page: page3 follows two pages, 2 * 16 = 32 steps,
    // and so starts at 33.
    const std::pair<const char*, const char*> keys[] = {
        { "mute2", "Mute track 2" },   { "track1", "Track 1" },         { "page3", "Steps 33 to 48" },
        { "prev", "Previous preset" }, { "sceneB", "Edit scene B" },    { "bpmHalf", "Halve the sample's tempo" },
    };
    for (const auto& [id, title] : keys)
        EXPECT_EQ (handlerOf (*panel->keyFor (id)).getTitle(), title);

    auto& cell = *panel->grid.cells[1][4];
    EXPECT_EQ (handlerOf (cell).getTitle(), "Step 5 of track 2");
    // The same cell now stands for another step: page 1 * 16 + column 4 + 1 = 21. No refresh comes
    // between, so the title has to be worked out from the current page when asked for.
    proc.page = 1;
    EXPECT_EQ (handlerOf (cell).getTitle(), "Step 21 of track 2");
}

TEST_F (AccessibilityTest, ValuesSetThroughTheHandlersReachTheParameters)
{
    for (const auto& row : layout::kWidgets)
    {
        auto& w = *panel->widget (row.key);
        // Widgets not bound to a parameter have nothing to compare with here; the step velocity
        // knob is tested through the pattern further down.
        if (w.param == nullptr)
            continue;
        SCOPED_TRACE (row.key);
        auto& p = *w.param;
        // Aims for the end of the normalised range farther from the current value, so 0.2 goes to
        // 1 and 0.8 to 0. The value has to move by at least half the range, and a setter that does
        // nothing can't pass.
        const float target = p.getValue() > 0.5f ? 0.0f : 1.0f;
        handlerOf (w).getValueInterface()->setValue (target);
        EXPECT_FLOAT_EQ (p.getValue(), target);
        EXPECT_EQ (handlerOf (w).getValueInterface()->getCurrentValueAsString(), panel->valueTextOf (w));
    }

    // A reader may also set a value by its text, and flip a two-way lever.
    auto& fType = *panel->widget ("fType");
    // The text is parsed back to a choice; "HP" must land on the top of the normalised range.
    handlerOf (fType).getValueInterface()->setValueAsString ("HP");
    EXPECT_FLOAT_EQ (proc.trackParams[0][tp::fType]->getValue(), 1.0f);
    auto& reverse = *panel->widget ("reverse");
    // The loop above may have left this lever at either end, so it is put at 0 first; one toggle
    // must then give 1.
    proc.trackParams[0][tp::reverse]->setValueNotifyingHost (0.0f);
    ASSERT_TRUE (handlerOf (reverse).getActions().invoke (Action::toggle));
    EXPECT_FLOAT_EQ (proc.trackParams[0][tp::reverse]->getValue(), 1.0f);
    EXPECT_TRUE (handlerOf (reverse).getCurrentState().isChecked());

    // The step knobs write the selected steps; outside LOCK mode they have nothing to set.
    auto& stepVel = *panel->widget ("stepVel");
    EXPECT_FALSE (handlerOf (stepVel).getValueInterface()->isReadOnly()); // a setter exists
    // Order matters: LOCK mode first, then a step is selected, and only then does the knob have a
    // target. Full scale 1.0 is stored as velocity 127 in the third step of track 1.
    panel->pressKey ("lock");
    panel->stepPressed (0, 2, false, false);
    handlerOf (stepVel).getValueInterface()->setValue (1.0);
    EXPECT_EQ (proc.pattern.tracks[0].steps[2].vel.load(), 127);
}

TEST_F (AccessibilityTest, KeysStepsRowsAndDisplaysAnswerWithTheirActions)
{
    // Keys: pressed, and switches reporting their state.
    auto& mute = handlerOf (*panel->keyFor ("mute3"));
    EXPECT_FALSE (mute.getCurrentState().isChecked());
    // The action must change the parameter itself, and the handler fetched before it must report
    // the new state without being fetched again.
    ASSERT_TRUE (mute.getActions().invoke (Action::toggle));
    EXPECT_FLOAT_EQ (proc.trackParams[2][tp::mute]->getValue(), 1.0f);
    EXPECT_TRUE (mute.getCurrentState().isChecked());
    ASSERT_TRUE (handlerOf (*panel->keyFor ("track2")).getActions().invoke (Action::press));
    EXPECT_EQ (proc.selTrack.load(), 1);
    EXPECT_TRUE (handlerOf (*panel->keyFor ("track2")).getCurrentState().isChecked());

    // Steps: a list of 48 toggle buttons.
    auto& grid = handlerOf (panel->grid);
    EXPECT_EQ (grid.getRole(), Role::list);
    EXPECT_EQ (grid.getValueInterface()->getCurrentValueAsString(), "Steps 1 to 16 of 64");
    // Three tracks of 16 visible steps make 48 children, although the pattern has 64 steps; the
    // others are reached by changing the page.
    EXPECT_EQ (grid.getChildren().size(), 48u);
    auto& cell = handlerOf (*panel->grid.cells[2][6]);
    EXPECT_EQ (cell.getRole(), Role::toggleButton);
    EXPECT_FALSE (cell.getCurrentState().isChecked());
    ASSERT_TRUE (cell.getActions().invoke (Action::toggle));
    EXPECT_TRUE (proc.pattern.tracks[2].steps[6].on.load());
    EXPECT_TRUE (cell.getCurrentState().isChecked());
    // On a step this action opens no menu to check for: it switches the panel to Lock mode, and
    // the selection shows up in the cell's description.
    ASSERT_TRUE (cell.getActions().invoke (Action::showMenu)); // selects it for locks
    EXPECT_EQ (panel->mode, cv::ui::Panel::Mode::Lock);
    EXPECT_TRUE (cell.getDescription().contains ("selected for locks"));

    // Track rows: buttons whose value is what they show.
    auto& row = handlerOf (*panel->rows[0]);
    EXPECT_EQ (row.getRole(), Role::button);
    EXPECT_EQ (row.getTitle(), "Track 1");
    // Only the start is compared, so the value may carry more than the row's first line.
    EXPECT_TRUE (row.getValueInterface()->getCurrentValueAsString().startsWith (panel->rows[0]->firstLine()));
    // Track 2 was selected by the key press above, so reaching index 0 shows that this press did
    // the selecting.
    ASSERT_TRUE (row.getActions().invoke (Action::press));
    EXPECT_EQ (proc.selTrack.load(), 0);

    // The screen and the text windows describe what they show.
    panel->refresh (true);
    // Track 1 has just become the selected one and the panel has been refreshed, hence the "T1 "
    // prefix expected below.
    auto& screen = handlerOf (panel->screen);
    EXPECT_EQ (screen.getTitle(), "Sample display");
    const auto shown = screen.getValueInterface()->getCurrentValueAsString();
    EXPECT_TRUE (shown.startsWith ("T1 ")) << shown;
    EXPECT_EQ (shown, panel->screen.describe());

    auto& preset = handlerOf (panel->presetWindow);
    EXPECT_EQ (preset.getRole(), Role::comboBox);
    EXPECT_EQ (preset.getValueInterface()->getCurrentValueAsString(), panel->presetWindow.shownLines.joinIntoString (" "));
    auto& shape = handlerOf (panel->shapeWindow);
    EXPECT_EQ (shape.getTitle(), "Track 1 LFO shape");
    EXPECT_EQ (shape.getValueInterface()->getCurrentValueAsString(), "SINE");
    ASSERT_TRUE (shape.getActions().invoke (Action::showMenu));
    // The call returns true only if a menu was open, so it both proves that the action above
    // showed one and closes it.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    auto& help = handlerOf (panel->helpWindow);
    EXPECT_EQ (help.getRole(), Role::staticText);
    panel->showHelp ("pan", "PAN", "C");
    // The name and value come from the call above; the sentence after them is the help text looked
    // up by the id "pan".
    EXPECT_EQ (help.getValueInterface()->getCurrentValueAsString(), "PAN  C STEREO POSITION.");
}

TEST_F (AccessibilityTest, ReadersWalkThePanelInTheTabOrder)
{
    auto& h = handlerOf (*panel);
    EXPECT_EQ (h.getTitle(), "Corvane");
    const auto children = h.getChildren();
    // Fatal on a mismatch, because the loop indexes both lists with one counter.
    ASSERT_EQ (children.size(), panel->focusStops.size());
    // Compares addresses, so each child has to be the very component at that place in the tab
    // order, not merely one with the same title.
    for (size_t i = 0; i < children.size(); ++i)
        EXPECT_EQ (&children[i]->getComponent(), panel->focusStops[i]) << "child " << i;
}

} // namespace
