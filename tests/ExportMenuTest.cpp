// The panel's exports on a real window: the track menu's items, the files they write, the
// progress and cancel in the help window, and the drag of a track's file out of its row.
#include "BankHelpers.h"
#include "PanelHelpers.h"

#include "editor/Layout.h"
#include "plugin/MidiExport.h"

#include <gtest/gtest.h>

#include <map>

namespace
{

using cv::ExportKind;
using cv::TailMode;
using cv::test::pumpUntil;
using cv::test::TempFolder;

constexpr int kBreakCut = 2;
constexpr int kLongBars = 64; // a bounce long enough to be cancelled midway

struct ExportMenuTest : ::testing::Test
{
    cv::test::PanelOnScreen s;
    TempFolder out;
    juce::StringArray dragged; // what the panel handed to the system's drag
    int drags = 0;

    void SetUp() override
    {
        CV_SKIP_WITHOUT_DISPLAY();
        s.proc.applyPreset (kBreakCut);
        ASSERT_TRUE (pumpUntil ([this] { return s.proc.bank.idle(); }));
        s.open();
        s.panel->dragFolder = out.dir.getChildFile ("drag");
        s.panel->startExternalDrag = [this] (const juce::StringArray& files) {
            dragged = files;
            ++drags;
            return true;
        };
    }

    void TearDown() override { juce::PopupMenu::dismissAllActiveMenus(); }

    bool exportEnded() { return pumpUntil ([this] { return ! s.panel->exporter.busy(); }); }
    juce::String helpTitle() const { return s.panel->helpWindow.shownLines[0]; }
};

// Item text -> enabled, through the sub-menus.
std::map<juce::String, bool> itemsOf (const juce::PopupMenu& menu)
{
    std::map<juce::String, bool> items;
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        items[it.getItem().text] = it.getItem().isEnabled;
    return items;
}

int midiTracksOf (const juce::File& file, juce::StringArray& names)
{
    juce::FileInputStream in (file);
    juce::MidiFile midi;
    if (! in.openedOk() || ! midi.readFrom (in))
        return -1;
    for (int t = 1; t < midi.getNumTracks(); ++t)
        for (const auto* e : *midi.getTrack (t))
            if (e->message.isTextMetaEvent())
                names.add (e->message.getTextFromTextMetaEvent());
    return midi.getNumTracks();
}

TEST_F (ExportMenuTest, TheTrackMenuOffersTheExportsAndTheirCancelWhileOneRuns)
{
    auto items = itemsOf (s.panel->trackMenuFor (0));
    for (const char* text : { "Export pattern as MIDI...", "Export all tracks as MIDI...", "Bounce track to audio...",
                              "Bounce loop to audio...", "Tail appended (plays once, rings out)",
                              "Tail folded into the start (loops seamlessly)" })
    {
        ASSERT_EQ (items.count (text), 1u) << text;
        EXPECT_TRUE (items[text]) << text;
    }
    EXPECT_EQ (items.count ("Cancel export"), 0u);

    s.panel->exportTo (s.panel->exportRequest (ExportKind::loopAudio, 0, TailMode::appended), out.file ("loop.wav"));
    ASSERT_TRUE (s.panel->exporter.busy());
    items = itemsOf (s.panel->trackMenuFor (0));
    EXPECT_TRUE (items["Cancel export"]);
    EXPECT_FALSE (items["Export pattern as MIDI..."]);
    EXPECT_FALSE (items["Bounce loop to audio..."]);
    ASSERT_TRUE (exportEnded());
}

// Each export item opens its save dialog named after the kit; the file chosen is written
// (cancelled: nothing), the folder is remembered, and the help window follows the render.
TEST_F (ExportMenuTest, AnExportItemWritesTheFileItsDialogChose)
{
    s.panel->trackMenuChosen (0, 20); // "Export pattern as MIDI..."
    ASSERT_NE (s.panel->chooser, nullptr);
    EXPECT_EQ (s.panel->chooser->getResult(), juce::File()); // still open
    s.panel->chooser.reset();

    s.panel->exportTo (s.panel->exportRequest (ExportKind::trackMidi, 1, TailMode::appended), {}); // cancelled
    EXPECT_FALSE (s.panel->exporter.busy());
    EXPECT_EQ (out.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    const std::tuple<ExportKind, int, const char*, int> cases[] = {
        { ExportKind::trackMidi, 1, "Break Cut - T2.mid", 2 }, // the tempo track and T2
        { ExportKind::allMidi, 0, "Break Cut - all tracks.mid", 4 },
    };
    for (const auto& [kind, track, name, tracks] : cases)
    {
        const auto target = out.file (cv::exportFileName (s.proc.presetName, kind, track));
        ASSERT_EQ (target.getFileName(), name);
        s.panel->exportTo (s.panel->exportRequest (kind, track, TailMode::appended), target);
        EXPECT_TRUE (helpTitle().startsWith ("EXPORTING MIDI ")) << helpTitle();
        ASSERT_TRUE (exportEnded());
        EXPECT_EQ (helpTitle(), "EXPORTED " + juce::String (name).toUpperCase());
        juce::StringArray names;
        EXPECT_EQ (midiTracksOf (target, names), tracks) << name;
        if (kind == ExportKind::trackMidi)
            EXPECT_EQ (names, juce::StringArray ("T2"));
    }
    EXPECT_EQ (s.proc.exportFolder, out.dir);
}

TEST_F (ExportMenuTest, EscapeCancelsABounceMidwayAndNothingIsWritten)
{
    auto r = s.panel->exportRequest (ExportKind::loopAudio, 0, TailMode::folded);
    r.bars = kLongBars;
    s.panel->exportTo (r, out.file ("loop.wav"));
    ASSERT_TRUE (pumpUntil ([this] { return s.panel->exporter.progress() > 0.0; }));
    s.panel->refresh (false);
    EXPECT_TRUE (helpTitle().startsWith ("BOUNCING ")) << helpTitle();
    EXPECT_TRUE (helpTitle().endsWith ("%"));
    cv::test::Keyboard keys (*s.panel);
    EXPECT_TRUE (keys.press (juce::KeyPress::escapeKey));
    ASSERT_TRUE (exportEnded());
    EXPECT_EQ (helpTitle(), "EXPORT CANCELLED");
    EXPECT_EQ (out.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0); // no partial file
    EXPECT_FALSE (keys.press (juce::KeyPress::escapeKey)); // nothing left to cancel
}

// A plain drag over a row selects its track as a click does; with Alt held it renders the
// track's MIDI file and hands it to the drag while the button is down. The same state drags the
// same file again at once.
TEST_F (ExportMenuTest, AnAltDragOutOfARowHandsOverTheTracksMidiFile)
{
    const auto r = cv::layout::rowHeader (1);
    const juce::Point<float> from ((float) r.x + 20.0f, (float) r.y + 20.0f);
    s.mouse->dragBy (from, { 40.0f, 0.0f });
    EXPECT_EQ (s.panel->selectedTrack(), 1);
    EXPECT_FALSE (s.panel->exporter.busy());
    EXPECT_EQ (drags, 0);

    s.mouse->pause();
    const auto alt = juce::ModifierKeys (juce::ModifierKeys::altModifier);
    s.mouse->down (from, alt);
    s.mouse->drag (from + juce::Point<float> (10.0f, 0.0f), alt);
    s.mouse->drag (from + juce::Point<float> (20.0f, 0.0f), alt);
    ASSERT_TRUE (pumpUntil ([this] { return drags > 0; }));
    s.mouse->up (from + juce::Point<float> (20.0f, 0.0f));
    EXPECT_EQ (drags, 1);
    ASSERT_EQ (dragged.size(), 1);
    const juce::File file (dragged[0]);
    EXPECT_EQ (file.getFileName(), "Break Cut - T2.mid");
    juce::StringArray names;
    EXPECT_EQ (midiTracksOf (file, names), 2);
    EXPECT_EQ (names, juce::StringArray ("T2"));

    s.panel->dragOut (1, false);
    EXPECT_FALSE (s.panel->exporter.busy());
    EXPECT_EQ (drags, 2);
    EXPECT_EQ (dragged, juce::StringArray (file.getFullPathName()));

    // An edit since: rendered again; the button was let go meanwhile, so the help window says
    // the file is ready and the next drag takes it.
    s.proc.clearTrack (1);
    s.panel->dragOut (1, false);
    EXPECT_TRUE (s.panel->exporter.busy());
    ASSERT_TRUE (exportEnded());
    EXPECT_EQ (drags, 2);
    EXPECT_EQ (helpTitle(), "BREAK CUT - T2.MID READY");
    s.panel->dragOut (1, false);
    EXPECT_EQ (drags, 3);
}

} // namespace
