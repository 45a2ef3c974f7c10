// The panel's text windows, help, menus and dialogs on a real window. The menus open
// asynchronously; their results are driven through the handlers they call back.
#include "BankHelpers.h"
#include "GuiHelpers.h"

#include "editor/Layout.h"
#include "editor/Panel.h"
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "plugin/FactoryKits.h"
#include "samples/FactorySamples.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using cv::test::idle;
using cv::test::OnScreen;
using cv::test::pumpUntil;
using cv::test::TempFolder;
using cv::ui::Panel;
using cv::ui::TextWindow;
using Mode = cv::ui::Panel::Mode;
namespace tp = cv::tp;

// Characters sit 6 columns apart, so 488 columns hold 81 of them (486 columns).
constexpr int kHelpCols = 488, kHelpRows = 29;
constexpr uint8_t kFull = 255, kDim = 153; // brightness 1.0 and 0.6

// The brightest dot of a window within rows [y0, y1).
int brightest (const cv::ui::DotMatrix& m, int y0, int y1, int x0 = 0, int x1 = -1)
{
    // Starting from 0 makes an empty or fully clipped range read as dark, the same as rows with no
    // lit dot.
    int most = 0;
    for (int y = std::max (0, y0); y < std::min (y1, m.rows); ++y)
        for (int x = std::max (0, x0); x < (x1 < 0 ? m.cols : std::min (x1, m.cols)); ++x)
            most = std::max (most, (int) m.dot (x, y));
    return most;
}

int firstLitColumn (const cv::ui::DotMatrix& m)
{
    // Columns form the outer loop, so the first hit is the leftmost lit column whatever its row. A
    // blank window gives -1.
    for (int x = 0; x < m.cols; ++x)
        for (int y = 0; y < m.rows; ++y)
            if (m.dot (x, y) > 0)
                return x;
    return -1;
}

// Counts gestures of one parameter.
struct GestureCount : juce::AudioProcessorParameter::Listener
{
    juce::AudioProcessorParameter& p;
    int begun = 0, ended = 0;
    // The listener stays registered for the life of this object, so the parameter has to outlive
    // it. In the tests it belongs to the fixture's processor, which does.
    explicit GestureCount (juce::AudioProcessorParameter& param) : p (param) { p.addListener (this); }
    ~GestureCount() override { p.removeListener (this); }
    void parameterValueChanged (int, float) override {}
    // The conditional yields the counter itself, not a copy, so the increment lands on begun or on
    // ended.
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begun : ended); }
};

// Item id -> (text, enabled, ticked) of a menu and its sub-menus.
struct Item
{
    juce::String text;
    bool enabled = false, ticked = false;
};

// The iterator's second argument makes it descend into sub-menus, so their items land in the same
// flat map. If an id occurs twice, the later item wins.
std::map<int, Item> itemsOf (const juce::PopupMenu& menu)
{
    std::map<int, Item> items;
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        const auto& i = it.getItem();
        // Id 0 is what a menu returns when it is dismissed, so entries that carry it cannot be
        // chosen and are left out.
        if (i.itemID != 0)
            items[i.itemID] = { i.text, i.isEnabled, i.isTicked };
    }
    return items;
}

// Without the recursive flag the iterator stays on the top level, so a sub-menu nested in another
// one is not listed.
juce::StringArray subMenuTitles (const juce::PopupMenu& menu)
{
    juce::StringArray titles;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().subMenu != nullptr)
            titles.add (it.getItem().text);
    return titles;
}

struct MenusTest : ::testing::Test
{
    TempFolder presets;
    CorvaneProcessor proc;
    std::unique_ptr<Panel> panel;
    std::unique_ptr<OnScreen> window;

    void SetUp() override
    {
        CV_SKIP_WITHOUT_DISPLAY();
        // Loading runs in the background. A failure here is fatal, so the test body does not run
        // on a bank that is still busy.
        ASSERT_TRUE (pumpUntil ([this] { return idle (proc.bank); }));
        panel = std::make_unique<Panel> (proc);
        // Points into the temporary folder, so saving never touches the user's own presets. The
        // sub-folder is not created here, and the preset menu test relies on starting without it.
        panel->presetDir = presets.dir.getChildFile ("Presets");
        window = std::make_unique<OnScreen> (*panel);
    }

    void TearDown() override
    {
        // Menus go first because their callbacks still act on the panel, then the window that
        // shows the panel, then the panel itself. After a skipped SetUp both pointers are null and
        // the resets do nothing.
        juce::PopupMenu::dismissAllActiveMenus();
        window.reset();
        panel.reset();
    }

    juce::RangedAudioParameter& param (int track, int index) { return *proc.trackParams[track][index]; }
};

//==============================================================================
TEST_F (MenusTest, TheOpeningHelpWrapsTheWordThatWouldFitWithOneSpace)
{
    const auto& help = panel->helpWindow;
    ASSERT_EQ (help.shownLines.size(), 3);
    EXPECT_EQ (help.shownLines[0], "CORVANE");
    EXPECT_EQ (help.shownLines[1], "HOVER OVER ANY CONTROL TO SEE WHAT IT DOES. DROP AUDIO FILES ON THE DISPLAY OR");
    // 78 characters, a space and "ON" make 81, exactly what the window holds, yet "ON" is expected
    // on the next line.
    EXPECT_EQ (help.shownLines[1].length(), 78);
    EXPECT_EQ (help.shownLines[2], "ON A TRACK ROW.");
    // Rows 1, 11 and 21: the title bright, the help dimmer, dark between the lines.
    EXPECT_EQ (brightest (help, 0, 1), 0);
    // Glyphs are 7 rows high with 3 dark rows between lines. Three lines take 27 of the 29 rows,
    // which leaves one free row above and one below.
    EXPECT_EQ (brightest (help, 1, 8), kFull);
    EXPECT_EQ (brightest (help, 8, 11), 0);
    EXPECT_EQ (brightest (help, 11, 18), kDim);
    EXPECT_EQ (brightest (help, 18, 21), 0);
    EXPECT_EQ (brightest (help, 21, 28), kDim);
    EXPECT_EQ (firstLitColumn (help), 1);
}

TEST_F (MenusTest, HelpLayoutForUnknownKeysTwoLineHelpsAndLongTitles)
{
    auto& help = panel->helpWindow;
    panel->showHelp ("noSuchControl", "DISPLAY", "");
    // An unknown key adds no help line, and an empty value adds nothing after the title.
    EXPECT_EQ (help.shownLines, juce::StringArray ("DISPLAY"));
    EXPECT_EQ (firstLitColumn (help), 223); // (488 - 6 * 7 + 1) / 2
    // One line of 7 rows centred in 29 starts at (29 - 7) / 2 = 11.
    EXPECT_GT (brightest (help, 11, 18), 0);
    // Brightness is never negative, so the sum is 0 only when both ranges are dark.
    EXPECT_EQ (brightest (help, 0, 11) + brightest (help, 18, kHelpRows), 0);

    panel->showHelp ("pan", "PAN", "C");
    // Title and value are joined by two spaces. The two lines take 7 + 3 + 7 = 17 rows, so the
    // block starts at row (29 - 17) / 2 = 6 and the help at row 16.
    ASSERT_EQ (help.shownLines, juce::StringArray ("PAN  C", "STEREO POSITION."));
    EXPECT_EQ (brightest (help, 0, 6), 0);
    EXPECT_EQ (brightest (help, 6, 13), kFull);
    EXPECT_EQ (brightest (help, 13, 16), 0);
    EXPECT_EQ (brightest (help, 16, 23), kDim);
    EXPECT_EQ (brightest (help, 23, kHelpRows), 0);

    panel->showHelp ("loop", "LOOP", "OFF");
    EXPECT_EQ (help.shownLines[0], "LOOP  OFF");

    // A title is cut at 81 characters, never wrapped: the 81st glyph starts at column 481.
    panel->showHelp ("pan", juce::String::repeatedString ("M", 90), "");
    EXPECT_GT (brightest (help, 0, 10, 481, 482), 0);
    // The 81st glyph covers columns 481 to 485. An 82nd would begin at 487 and light this range.
    EXPECT_EQ (brightest (help, 0, 10, 486, kHelpCols), 0);
}

TEST_F (MenusTest, EveryControlAndKeyHasHelpThatFitsTwoLines)
{
    // These keys are written out by hand; the others come from the two layout tables, so a new
    // widget or key is covered as soon as it is in its table.
    juce::StringArray keys { "screen", "steps", "row", "winShape", "winDest", "learn", "learnt" };
    for (const auto& row : cv::layout::kWidgets)
        keys.add (row.key);
    for (const auto& row : cv::layout::kKeys)
        keys.add (row.id);
    for (const auto& key : keys)
    {
        // A one-letter title fills exactly one line, so two or three lines in all mean one or two
        // lines of help.
        panel->showHelp (key, "T", "");
        const auto& lines = panel->helpWindow.shownLines;
        ASSERT_GE (lines.size(), 2) << key << " has no help";
        ASSERT_LE (lines.size(), 3) << key;
        for (const auto& line : lines)
            EXPECT_LE (line.length(), kHelpCols / 6) << key;
        // Each help text has to end in a full stop for this to work: a last line that ends
        // otherwise has lost its tail.
        EXPECT_EQ (lines[lines.size() - 1].getLastCharacter(), '.') << key << ": the help was cut";
    }
}

TEST (CondText, ReadsAlwaysOrPassOfPasses)
{
    // Values run through the passes of 2, then of 3, then of 4: 1 to 2, 3 to 5 and 6 to 9. So 5 is
    // the third of three, "3:3". Below 1 reads as ALWAYS, and above 9 stays at "4:4".
    const std::pair<int, const char*> cases[] = { { -1, "ALWAYS" }, { 0, "ALWAYS" }, { 1, "1:2" }, { 2, "2:2" },
                                                  { 3, "1:3" },     { 5, "3:3" },      { 6, "1:4" }, { 9, "4:4" },
                                                  { 12, "4:4" } };
    for (const auto& [cond, text] : cases)
        EXPECT_EQ (cv::ui::condText (cond), text) << cond;
}

// A window that counts its paints.
struct CountingWindow : TextWindow
{
    using TextWindow::TextWindow;
    int paints = 0;
    void paint (juce::Graphics& g) override
    {
        ++paints;
        TextWindow::paint (g);
    }
};

TEST_F (MenusTest, AWindowRepaintsOnlyWhenItsTextOrArrowChanges)
{
    CountingWindow w (54, 12);
    w.setBounds (0, 0, 82, 18);
    // Declared after w, so it is destroyed first and never holds a window that is gone.
    OnScreen shown (w);
    w.set ({ "SINE" }, true);
    ASSERT_TRUE (pumpUntil ([&w] { return w.paints > 0; })); // shown, and exposed at least once
    // A loaded X server can expose the window again late: count from a quiet 300 ms on.
    for (int quiet = 0, tries = 0; quiet == 0 && tries < 20; ++tries)
    {
        // Each try compares the count across one 300 ms stretch, and the loop ends at the first
        // stretch without a paint, or after 20.
        const int before = w.paints;
        cv::test::pump (300);
        quiet = w.paints == before ? 1 : 0;
    }
    // A late expose can still land in any stretch of time, but a set that repaints would paint
    // in every one: one quiet stretch out of five shows that an unchanged set does not.
    bool quietOnce = false;
    for (int attempt = 0; attempt < 5 && ! quietOnce; ++attempt)
    {
        // Reset on each attempt, so a paint from an earlier stretch cannot spoil this one.
        w.paints = 0;
        w.set ({ "SINE" }, true);
        cv::test::pump (100);
        quietOnce = w.paints == 0;
    }
    EXPECT_TRUE (quietOnce);
    w.paints = 0;
    // The text stays the same and only the arrow goes, which must be enough to cause a repaint.
    w.set ({ "SINE" }, false);
    cv::test::pump (100);
    EXPECT_GT (w.paints, 0);
}

TEST_F (MenusTest, LfoWindowsHoldSevenCharactersAndThePresetWindowTwentyFour)
{
    // (54 - 8) / 6 = 7 characters before the arrow: the 7th starts at column 37.
    TextWindow lfo (54, 12);
    lfo.set ({ "MMMMMMMMMM" }, true);
    EXPECT_GT (brightest (lfo, 0, 12, 37, 38), 0);
    // The 7th glyph ends at column 41. An 8th would start at 43, so light here would mean the text
    // runs on towards the arrow.
    EXPECT_EQ (brightest (lfo, 0, 12, 42, 49), 0);
    // 204 is 0.8 of 255, between the help text's brightness and the title's.
    EXPECT_EQ (brightest (lfo, 0, 12, 49, 52), 204); // the arrow

    for (const int index : { tp::lfoShape, tp::lfoDest })
    {
        // Choices are stored as one string split at "|". Item i has the normalised value i / (n -
        // 1), so with seven choices item 2 is 2/6.
        const int n = juce::StringArray::fromTokens (cv::kTrack[index].choices, "|", "").size();
        for (int i = 0; i < n; ++i)
            EXPECT_LE (cv::trackValueText (index, (float) i / (float) (n - 1), true).length(), 7);
    }

    proc.presetName = juce::String::repeatedString ("W", 30);
    panel->refresh (true);
    const auto& preset = panel->presetWindow;
    // The window keeps the whole text of 3 + 30 characters; the cut happens only when the dots are
    // drawn, which is why the next checks look at columns.
    EXPECT_EQ (preset.shownLines[0], "01 " + proc.presetName);
    EXPECT_GT (brightest (preset, 0, 14, 139, 140), 0); // 24th character: the 21st of the name
    // The 24th glyph covers columns 139 to 143, and a 25th would start at 145.
    EXPECT_EQ (brightest (preset, 0, 14, 144, 147), 0);
}

TEST_F (MenusTest, ThePresetAndLfoWindowsFollowTheProcessor)
{
    proc.applyPreset (6);
    param (0, tp::lfoShape).setValueNotifyingHost (2.0f / 6.0f);
    panel->refresh (false);
    // The number shown is the kit's index plus one, in two digits: index 6 reads "07".
    EXPECT_EQ (panel->presetWindow.shownLines[0], "07 " + proc.presetName.toUpperCase());
    EXPECT_TRUE (panel->presetWindow.withArrow);
    EXPECT_EQ (panel->shapeWindow.shownLines[0], cv::trackValueText (tp::lfoShape, 2.0f / 6.0f, true));
    // Index -1 means that no factory kit is loaded, so the name stands alone without a number.
    proc.presetIndex = -1;
    proc.presetName = "mine";
    panel->refresh (false);
    EXPECT_EQ (panel->presetWindow.shownLines[0], "MINE");
}

//==============================================================================
TEST_F (MenusTest, AnLfoChoiceIsOneGestureOnTheTrackSelectedWhenItIsChosen)
{
    panel->choiceMenu (tp::lfoShape, panel->shapeWindow);
    EXPECT_EQ (panel->helpWindow.shownLines[0], "LFO SHAPE");
    // Read after the menu has opened and before it is dismissed, so a refresh made while opening
    // does not count.
    const int ticks = panel->tick;
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE (pumpUntil ([&] { return panel->tick > ticks; })); // a dismissed menu still refreshes

    panel->selectTrack (2);
    auto& dest = param (2, tp::lfoDest);
    const int n = juce::StringArray::fromTokens (cv::kTrack[tp::lfoDest].choices, "|", "").size();
    GestureCount gestures (dest);
    const float before = dest.getValue();
    // Result 0 is a dismissed menu: no gesture may begin and the value must stay put.
    panel->choiceChosen (tp::lfoDest, 0);
    EXPECT_EQ (gestures.begun, 0);
    EXPECT_EQ (dest.getValue(), before);

    panel->choiceChosen (tp::lfoDest, 3);
    // Menu results count from 1, so result 3 is item 2 and its value is 2 / (n - 1).
    EXPECT_NEAR (dest.getValue(), 2.0f / (float) (n - 1), 1e-6f);
    EXPECT_EQ (param (0, tp::lfoDest).getValue(), param (1, tp::lfoDest).getValue()); // others untouched

    // The ticked entry again: a complete gesture with the value unchanged.
    panel->choiceChosen (tp::lfoDest, 3);
    // Two real choices make two gestures, and the dismissal before them adds none. Begun and ended
    // must match, or a host would be left with an open gesture.
    EXPECT_EQ (gestures.begun, 2);
    EXPECT_EQ (gestures.ended, 2);
    EXPECT_NEAR (dest.getValue(), 2.0f / (float) (n - 1), 1e-6f);
}

TEST_F (MenusTest, TrackMenuGreysEjectWithoutASampleAndUndoWithoutAnEntry)
{
    // The clear completes in the background, so the menu is built only once the bank is idle;
    // otherwise the old sample could still count.
    proc.bank.clear (1);
    ASSERT_TRUE (pumpUntil ([this] { return idle (proc.bank); }));
    auto items = itemsOf (panel->trackMenuFor (1));
    EXPECT_EQ (items[1].text, "Load sample...");
    EXPECT_FALSE (items[2].enabled);
    EXPECT_FALSE (items[7].enabled);
    // Factory samples take the ids from 100 up in table order. They are found at any depth,
    // because itemsOf walks the sub-menus too.
    for (int i = 0; i < cv::kNumFactorySamples; ++i)
        EXPECT_EQ (items[100 + i].text, cv::kEntries[i].displayName);

    {
        // Still loading: nothing to eject yet. The loader publishes under the bank's lock, so
        // holding it here keeps the load pending while the menu is built.
        const juce::ScopedLock sl (proc.bank.lock);
        // The lock is re-entrant, so calls on this thread can take it again while the loader has
        // to wait. The scope must end before the pump below, or the load could never finish.
        proc.bank.loadFactory (1, cv::kEntries[2].key, true);
        EXPECT_FALSE (itemsOf (panel->trackMenuFor (1))[2].enabled);
    }
    ASSERT_TRUE (pumpUntil ([this] { return idle (proc.bank); }));
    // Rolling the dice leaves an entry to undo, which is what enables item 7.
    proc.dice (1);
    items = itemsOf (panel->trackMenuFor (1));
    EXPECT_TRUE (items[2].enabled);
    EXPECT_TRUE (items[7].enabled);
}

TEST_F (MenusTest, EveryTrackMenuResultLeavesTheKitAndRefreshes)
{
    // Opened and dismissed for real.
    ASSERT_EQ (proc.presetIndex, 0);
    panel->trackMenu (0);
    juce::PopupMenu::dismissAllActiveMenus();
    // The dismissal's result arrives through the message loop, so the index changes only after
    // some pumping.
    ASSERT_TRUE (pumpUntil ([this] { return proc.presetIndex == -1; }));
    EXPECT_EQ (panel->presetWindow.shownLines[0], proc.presetName.toUpperCase()); // no kit number

    for (const int item : { 5, 7 }) // copy, and undo with nothing to undo
    {
        // Brings the index back to 0 before each result, so that the -1 below comes from this item
        // and not from the one before.
        proc.applyPreset (0);
        const int ticks = panel->tick;
        panel->trackMenuChosen (2, item);
        EXPECT_EQ (proc.presetIndex, -1) << item;
        EXPECT_GT (panel->tick, ticks) << item;
    }
    EXPECT_TRUE (proc.clipboardValid);

    proc.bank.clear (2);
    ASSERT_TRUE (pumpUntil ([this] { return idle (proc.bank); }));
    // Ids from 100 up are factory samples, so 103 is the entry at index 3. The track was emptied
    // first, so any sample found on it afterwards came from this choice.
    panel->trackMenuChosen (2, 103); // "DUB STAB C"
    ASSERT_TRUE (pumpUntil ([this] { return idle (proc.bank); }));
    // Taken only after the wait: the loader publishes under this lock, and holding it earlier
    // would keep the load pending.
    const juce::ScopedLock sl (proc.bank.lock);
    EXPECT_NE (proc.bank.current[2], nullptr);
}

//==============================================================================
TEST_F (MenusTest, AChosenFileLoadsOntoTheTrackTheDialogWasOpenedFor)
{
    TempFolder samples;
    const auto file = samples.wav ("loop.wav", 0.5);
    panel->selectTrack (0);
    panel->chooseFile (1);
    // Kept only to compare addresses. The next chooseFile replaces the chooser, so this pointer
    // must not be followed after that.
    auto* first = panel->chooser.get();
    ASSERT_NE (first, nullptr);
    panel->chooseFile (1); // a second dialog replaces the first
    EXPECT_NE (panel->chooser.get(), first);
    EXPECT_LE (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 1);
    panel->chooser.reset();

    panel->fileChosen (1, {}); // cancelled
    panel->fileChosen (1, samples.file ("gone.wav"));
    // Neither an empty file nor one that does not exist may change the remembered folder.
    EXPECT_EQ (panel->lastDir, juce::File());

    panel->selectTrack (2); // the selection moves while the dialog is open
    // The track is passed along with the file, so the load goes to track 1 although track 2 is now
    // selected.
    panel->fileChosen (1, file);
    EXPECT_EQ (panel->lastDir, samples.dir);
    ASSERT_TRUE (pumpUntil ([this] { return idle (proc.bank); }));
    const juce::ScopedLock sl (proc.bank.lock);
    ASSERT_NE (proc.bank.current[1], nullptr);
    // Length over sample rate gives seconds, compared with the half second written, to within 10
    // ms.
    EXPECT_NEAR (proc.bank.current[1]->length / proc.bank.current[1]->sampleRate, 0.5, 0.01);
}

//==============================================================================
TEST_F (MenusTest, SavingFlashesTheNameAsTypedAndWritesTheLegalName)
{
    // Result 1 confirms the dialog. The colon, slash and question mark are dropped from the file
    // name and from the processor's preset name, while the message keeps them.
    panel->presetSaved (1, "Kick: A/B?");
    EXPECT_TRUE (panel->presetDir.getChildFile ("Kick AB.corvane").existsAsFile());
    EXPECT_EQ (panel->screen.flash, "SAVED Kick: A/B?");
    EXPECT_EQ (proc.presetName, "Kick AB");
    EXPECT_EQ (proc.presetIndex, -1);

    panel->presetSaved (1, "   ");
    EXPECT_EQ (panel->screen.flash, "COULD NOT SAVE");
    // Cleared by hand, so that a message after the cancelled dialog could only come from that
    // call.
    panel->screen.flash = {};
    panel->presetSaved (0, "Cancelled");
    EXPECT_TRUE (panel->screen.flash.isEmpty());
    // Just the first save left a file; the blank name and the cancelled dialog wrote none.
    EXPECT_EQ (panel->presetDir.getNumberOfChildFiles (juce::File::findFiles), 1);
}

TEST_F (MenusTest, TheSaveDialogIsPrefilledForAUserPresetAndSavesWhatIsTyped)
{
    panel->pressKey ("save");
    auto* dialog = dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getTextEditorContents ("name"), ""); // a factory kit is loaded
    // Typing goes straight into the name: the field is where the dialog's keyboard focus lands.
    EXPECT_EQ (dialog->createKeyboardFocusTraverser()->getDefaultComponent (dialog), dialog->getTextEditor ("name"));
    dialog->getTextEditor ("name")->setText ("Live Set");
    // The dialog's result is handled later from the message loop, so the file is waited for and
    // not checked at once.
    dialog->exitModalState (1);
    ASSERT_TRUE (pumpUntil ([this] { return panel->presetDir.getChildFile ("Live Set.corvane").existsAsFile(); }));

    panel->savePreset();
    // Fetched again because the first dialog has closed and its pointer is no longer valid. The
    // save made "Live Set" the current user preset, which is where the prefilled name comes from.
    dialog = dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getTextEditorContents ("name"), "Live Set");
    dialog->exitModalState (0);
    // Lets the cancelled dialog's callback run while the panel still exists.
    cv::test::pump (50);
}

TEST_F (MenusTest, ThePresetMenuListsKitsByCategoryAndTheUsersPresetsSortedIgnoringCase)
{
    auto menu = panel->presetMenu();
    EXPECT_FALSE (subMenuTitles (menu).contains ("Your presets")); // folder missing
    auto items = itemsOf (menu);
    for (int k = 0; k < cv::kNumPresets; ++k)
    {
        // Kit k has id k + 1, which keeps 0 free for a dismissed menu.
        EXPECT_EQ (items[k + 1].text, cv::kPresets[k].name);
        EXPECT_EQ (items[k + 1].ticked, k == 0);
    }
    EXPECT_TRUE (subMenuTitles (menu).contains (cv::kPresets[0].category));
    EXPECT_EQ (items[900].text, "Save preset...");
    EXPECT_EQ (items[901].text, "Show presets folder");
    // Panel sizes have the id 2000 plus the percentage, so 2100 is 100% and 2125 is 125%.
    EXPECT_TRUE (items[2100].ticked);
    EXPECT_EQ (items[2125].text, "125%");

    for (const char* name : { "beta", "Alpha", "gamma" })
        ASSERT_TRUE (cv::savePresetFile (proc, name, panel->presetDir));
    // Applied after the saves, so a factory kit is current when the menu is rebuilt: index 4,
    // hence the tick on id 5.
    proc.applyPreset (4);
    menu = panel->presetMenu();
    EXPECT_TRUE (subMenuTitles (menu).contains ("Your presets"));
    items = itemsOf (menu);
    // User presets take the ids from 1000 up in the order they are listed, not in the order they
    // were saved.
    EXPECT_EQ (items[1000].text, "Alpha");
    EXPECT_EQ (items[1001].text, "beta");
    EXPECT_EQ (items[1002].text, "gamma");
    EXPECT_TRUE (items[5].ticked);

    panel->presetMenuChosen (1001);
    EXPECT_EQ (proc.presetName, "beta");
    EXPECT_EQ (proc.presetIndex, -1);
    panel->presetMenuChosen (3);
    EXPECT_EQ (proc.presetIndex, 2);
    // Three presets use the ids 1000 to 1002, so 1003 is the first one past the end and must leave
    // the current kit alone.
    panel->presetMenuChosen (1003); // past the list: nothing
    EXPECT_EQ (proc.presetIndex, 2);
    panel->presetMenuChosen (12); // the last kit
    EXPECT_EQ (proc.presetIndex, 11);
    panel->presetMenuChosen (1000); // the first preset of the list
    EXPECT_EQ (proc.presetName, "Alpha");
    EXPECT_EQ (proc.presetIndex, -1);
    // With twelve kits 13 is the first id past them. The user preset chosen just before must stay
    // loaded.
    panel->presetMenuChosen (13); // past the kits: nothing
    EXPECT_EQ (proc.presetIndex, -1);
    EXPECT_EQ (proc.presetName, "Alpha");
}

TEST (PresetMenu, PanelSizeResizesTheWindowWithoutARefresh)
{
    CV_SKIP_WITHOUT_DISPLAY();
    CorvaneProcessor proc;
    // Set before the editor is built, so that it opens at 100% and the choice below is a real
    // change of size.
    proc.uiScale = 100;
    CorvaneEditor editor (proc);
    const int ticks = editor.panel->tick;
    editor.panel->presetMenuChosen (2125);
    EXPECT_EQ (proc.uiScale.load(), 125);
    EXPECT_EQ (editor.getWidth(), 2038);
    EXPECT_EQ (editor.getHeight(), 1075);
    // The choice is handled within the call, so an equal count shows that picking a size does not
    // refresh the panel, unlike the track menu's results.
    EXPECT_EQ (editor.panel->tick, ticks);
}

} // namespace
