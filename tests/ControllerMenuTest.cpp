// MIDI learn from the panel on a real window: a popup click on any knob, fader, lever or
// parameter key opens the controller menu without moving the control; a learn binds the next
// controller to the parameter of the track selected when it was chosen, and the help window
// says what was bound.
#include "BankHelpers.h"
#include "PanelHelpers.h"

#include "editor/Layout.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <map>

namespace
{

namespace layout = cv::layout;
namespace tp = cv::tp;
using cv::test::pumpUntil;

// Ids the tests expect on the panel's menu items; they key the map from itemsOf and are passed to
// controllerMenuChosen, so they must match the panel's own. They start at 1 because JUCE keeps 0
// for "no item".
enum Item
{
    learn = 1,
    cancelLearn,
    forget,
    forgetAll,
    saveDefault
};

// The defaults matter: operator[] on an id the menu lacks gives an empty text and enabled ==
// false.
struct MenuItem
{
    juce::String text;
    bool enabled = false;
};

// Takes a snapshot of the menu by item id. Entries with id 0, such as separators, are left out,
// since they would all land on one key. Build it again after a change to the mapping or the learn
// state.
std::map<int, MenuItem> itemsOf (const juce::PopupMenu& menu)
{
    std::map<int, MenuItem> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().itemID != 0)
            items[it.getItem().itemID] = { it.getItem().text, it.getItem().isEnabled };
    return items;
}

struct ControllerMenuTest : ::testing::Test, cv::test::PanelOnScreen
{
    // 128 frames, the block size given to prepareToPlay.
    juce::AudioBuffer<float> buffer { 2, 128 };

    void SetUp() override
    {
        CV_SKIP_WITHOUT_DISPLAY();
        proc.prepareToPlay (48000.0, 128);
        open();
    }

    // JUCE's open menus are global to the process, so one left by a failed check would still be
    // there for the next test.
    void TearDown() override { juce::PopupMenu::dismissAllActiveMenus(); }

    // Sends one controller message at the start of a block, on the test's own thread. The channel
    // counts from 1 here, while cv::bind counts from 0.
    void controller (int channel, int cc, int value)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (channel, cc, value), 0);
        proc.processBlock (buffer, midi);
    }

    // The key must name a widget the panel has: the pointer is not checked.
    cv::ui::ParamWidget& control (const char* key) { return *panel->widget (key); }
    juce::String helpTitle() const { return panel->helpWindow.shownLines[0]; }
    // Joins the lines below the title with spaces, so a phrase that wraps over two lines is still
    // found.
    juce::String helpText() const
    {
        auto lines = panel->helpWindow.shownLines;
        lines.remove (0);
        return lines.joinIntoString (" ");
    }
};

std::vector<float> valuesOf (CorvaneProcessor& proc)
{
    std::vector<float> v;
    for (auto* p : proc.getParameters())
        v.push_back (p->getValue());
    return v;
}

TEST_F (ControllerMenuTest, APopupClickOnAnyControlOpensTheMenuAndMovesNothing)
{
    const auto before = valuesOf (proc);
    const auto ctrl = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);
    for (const auto& row : layout::kWidgets)
    {
        SCOPED_TRACE (row.key);
        const juce::Point<float> at ((float) row.x, (float) row.y + (layout::isFader (row.kind) ? 60.0f : 0.0f));
        mouse->rightClick (at);
        // dismissAllActiveMenus returns true when a menu was open, so this both checks for the
        // menu and clears it for the next click.
        EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus()) << "right button";
        mouse->click (at, ctrl);
        EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus()) << "Ctrl held";
        // A knob dragged with the right button stays where it was.
        mouse->pause();
        mouse->down (at, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
        mouse->drag (at - juce::Point<float> (0.0f, 80.0f), juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
        mouse->up (at - juce::Point<float> (0.0f, 80.0f));
        // A menu still open here would make the next control's check pass without its own click.
        juce::PopupMenu::dismissAllActiveMenus();
    }
    // These keys are found by id, not in kWidgets. A click that got through as a press would
    // switch a parameter and show up in the comparison below.
    for (const char* id : { "mute1", "mute2", "mute3", "lfoSync", "lfoTrig" })
    {
        SCOPED_TRACE (id);
        mouse->rightClick (keyCentre (id));
        EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    }
    EXPECT_EQ (valuesOf (proc), before);
}

TEST_F (ControllerMenuTest, TheMenuOffersWhatTheControlCanDo)
{
    const int cutoff = panel->slotOf (control ("cutoff"));
    ASSERT_EQ (cutoff, cv::trackSlot (0, tp::cutoff));

    auto items = itemsOf (panel->controllerMenuFor (cutoff));
    EXPECT_EQ (items[learn].text, "MIDI learn");
    EXPECT_TRUE (items[learn].enabled);
    // count, unlike operator[], does not add the missing entry it asks about.
    EXPECT_EQ (items.count (forget), 0u);
    EXPECT_FALSE (items[forgetAll].enabled);
    EXPECT_EQ (items[saveDefault].text, "Save mapping as default");

    // Channel 0 here is the menu's "channel 1".
    cv::bind (proc.controllers, 0, 74, cutoff);
    items = itemsOf (panel->controllerMenuFor (cutoff));
    EXPECT_EQ (items[forget].text, "Forget CC 74 on channel 1");
    EXPECT_TRUE (items[forgetAll].enabled);

    cv::startLearn (proc.controllers, cutoff);
    items = itemsOf (panel->controllerMenuFor (cutoff));
    EXPECT_EQ (items[cancelLearn].text, "Cancel MIDI learn");
    EXPECT_EQ (items.count (learn), 0u);
    panel->controllerMenuChosen (cutoff, cancelLearn);
    EXPECT_EQ (proc.controllers.learning.load(), cv::kNoSlot);

    // The step knobs edit steps, not parameters: nothing to learn.
    EXPECT_EQ (panel->slotOf (control ("stepVel")), cv::kNoSlot);
    EXPECT_FALSE (itemsOf (panel->controllerMenuFor (cv::kNoSlot))[learn].enabled);

    // Fixed and global controls, and the keys that switch a parameter.
    panel->selectTrack (2);
    // Names count tracks from 1 and slots from 0. With the third track selected, "level1" stays on
    // slot track 0 and "mute2" on track 1, while "cutoff" and "lfoSync" follow the selection to
    // track 2.
    EXPECT_EQ (panel->slotOf (control ("level1")), cv::trackSlot (0, tp::level));
    EXPECT_EQ (panel->slotOf (control ("master")), cv::globalSlot (cv::gp::master));
    EXPECT_EQ (panel->slotOf (control ("cutoff")), cv::trackSlot (2, tp::cutoff));
    EXPECT_EQ (panel->keySlot ("mute2"), cv::trackSlot (1, tp::mute));
    EXPECT_EQ (panel->keySlot ("lfoSync"), cv::trackSlot (2, tp::lfoSync));
    EXPECT_EQ (panel->keySlot ("dice"), cv::kNoSlot);
}

TEST_F (ControllerMenuTest, ALearnTakesTheTrackSelectedWhenItIsChosenAndTheHelpSaysWhatWasBound)
{
    panel->selectTrack (1);
    // The slot is worked out before the choice is made, so it already carries track index 1, shown
    // as T2.
    panel->controllerMenuChosen (panel->slotOf (control ("cutoff")), learn);
    EXPECT_EQ (helpTitle(), "MIDI LEARN  T2 CUTOFF");
    EXPECT_TRUE (helpText().contains ("TRACK SELECTED NOW")) << helpText();

    panel->selectTrack (2); // too late: the learn is for track 2
    // This one message both binds CC 74 and moves the parameter, to 100 / 127, about 0.787.
    controller (7, 74, 100);
    // The learn completes inside processBlock; the title is checked after this refresh has let the
    // panel pick it up.
    panel->refresh (false);
    EXPECT_EQ (helpTitle(), "CC 74 CH 7 > T2 CUTOFF");
    EXPECT_TRUE (panel->screen.flash.startsWith ("CC 74 CH 7 > T2 CUTOFF"));
    EXPECT_FLOAT_EQ (proc.trackParams[1][tp::cutoff]->getValue(), 100.0f / 127.0f);
    EXPECT_FLOAT_EQ (proc.trackParams[2][tp::cutoff]->getValue(), 1.0f);

    // The panel hears of later moves through the reports, as the host does.
    controller (7, 74, 20);
    // The cutoff knob shows the selected track, so the bound one must be selected again before its
    // knob can be seen to move.
    panel->selectTrack (1);
    proc.reportControllerMoves (juce::Time::getMillisecondCounter());
    // The report reaches the knob through the message loop, hence the wait of up to 2000 ms for 20
    // / 127.
    ASSERT_TRUE (pumpUntil ([this] { return control ("cutoff").norm == 20.0f / 127.0f; }, 2000));
    // A learn reported once is not reported again.
    panel->showHelp ("", "CORVANE", "");
    panel->refresh (false);
    EXPECT_EQ (helpTitle(), "CORVANE");
}

TEST_F (ControllerMenuTest, ForgettingAndSavingTheDefault)
{
    cv::test::ScopedDataHome home;
    const int cutoff = cv::trackSlot (0, tp::cutoff), level = cv::trackSlot (2, tp::level);
    cv::bind (proc.controllers, 0, 74, cutoff);
    cv::bind (proc.controllers, 1, 7, level);

    // The slot does not narrow what is saved: chosen on cutoff, it stores the level binding too,
    // as the count of 2 at the end shows.
    panel->controllerMenuChosen (cutoff, saveDefault);
    EXPECT_TRUE (panel->screen.flash.startsWith ("MIDI MAPPING SAVED AS DEFAULT"));
    EXPECT_TRUE (CorvaneProcessor::defaultControllerMapFile().existsAsFile());

    // Removes the binding of this slot alone, so the count goes from 2 to 1.
    panel->controllerMenuChosen (cutoff, forget);
    EXPECT_TRUE (panel->screen.flash.startsWith ("FORGOT CC 74 CH 1 > T1 CUTOFF"));
    EXPECT_EQ (cv::numBindings (proc.controllers), 1);
    panel->controllerMenuChosen (level, forgetAll);
    EXPECT_EQ (cv::numBindings (proc.controllers), 0);

    // The live map is empty by now, so both bindings must come from the saved file, which
    // forgetting left as it was.
    EXPECT_TRUE (proc.loadDefaultControllerMap());
    EXPECT_EQ (cv::numBindings (proc.controllers), 2);
}

} // namespace
