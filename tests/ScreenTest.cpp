// The dot-matrix displays: the font and its glow painting, and the sample screen on a real
// panel in a window: slice numbers, marker drags, auditions, dropped files, empty and failed
// tracks.
#include "BankHelpers.h"
#include "PanelHelpers.h"

#include "editor/Panel.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using cv::test::Mouse;
using cv::test::pumpUntil;
using cv::ui::DotMatrix;
using cv::ui::Screen;

// Whether the glyph of character c lights dot (column, row) of its 5 x 7 cell.
bool glyphBit (juce::juce_wchar c, int column, int row)
{
    return column < 5 && row < 7 && ((DotMatrix::glyph (c)[column] >> row) & 1) != 0;
}

TEST (DotMatrix, TextLightsItsGlyphDotsAndReturnsTheNextColumn)
{
    DotMatrix m (30, 10);
    EXPECT_EQ (m.text (2, 1, "A1", 0.6f, false), 14);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 30; ++x)
        {
            const bool inA = x >= 2 && x < 7 && y >= 1 && glyphBit ('A', x - 2, y - 1);
            const bool in1 = x >= 8 && x < 13 && y >= 1 && glyphBit ('1', x - 8, y - 1);
            EXPECT_EQ (m.dot (x, y), inA || in1 ? 153 : 0) << x << ", " << y;
        }

    // Writing dimmer text over it never darkens a dot; text off the grid is cut off.
    m.text (2, 1, "A", 0.2f, false);
    EXPECT_EQ (m.dot (2, 2), 153);
    m.text (26, 8, "W", 1.0f, false);
    EXPECT_EQ (m.dot (26, 8), 255);

    // Inverse: a lit block from one dot before to one after, the letters cut out of it.
    DotMatrix inv (20, 12);
    EXPECT_EQ (inv.text (3, 2, "I", 1.0f, true), 9);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x)
        {
            const bool block = x >= 2 && x <= 8 && y >= 1 && y <= 9;
            const bool letter = x >= 3 && x < 8 && y >= 2 && glyphBit ('I', x - 3, y - 2);
            EXPECT_EQ (inv.dot (x, y), block && ! letter ? 255 : 0) << x << ", " << y;
        }
}

TEST (DotMatrix, CharactersWithoutAGlyphShowAQuestionMark)
{
    const auto* question = DotMatrix::glyph ('?');
    EXPECT_EQ (DotMatrix::glyph ('a'), DotMatrix::glyph ('A'));
    EXPECT_EQ (DotMatrix::glyph ('z'), DotMatrix::glyph ('Z'));
    for (const juce::juce_wchar c : { 10, 31, 96, 123, 125, 126, 127, 0xE9, 0x20AC })
        EXPECT_EQ (DotMatrix::glyph (c), question) << (int) c;
    // The six extra glyphs have their own columns.
    const uint8_t times[] = { 0x22, 0x14, 0x08, 0x14, 0x22 }, bar[] = { 0x00, 0x00, 0x7F, 0x00, 0x00 };
    EXPECT_TRUE (std::equal (times, times + 5, DotMatrix::glyph (0x00D7)));
    EXPECT_TRUE (std::equal (bar, bar + 5, DotMatrix::glyph ('|')));
    for (const juce::juce_wchar c : { 0x00F7, 0x00B7, 0x221E, 0x25B6 })
        EXPECT_NE (DotMatrix::glyph (c), question) << (int) c;

    // In text too: "b~" lights the same dots as "B?".
    DotMatrix a (20, 9), b (20, 9);
    a.text (1, 1, juce::String (juce::CharPointer_UTF8 ("b~\xc3\xa9")), 1.0f, false);
    b.text (1, 1, "B??", 1.0f, false);
    EXPECT_EQ (a.dots, b.dots);
}

// Painted at 200 %, each dot is 4 x 4 pixels with its lit square of 3 x 3 at the top left: a
// lit dot is bright orange, an unlit one dark glass (with a little glow around lit ones).
TEST (DotMatrix, PaintingLightsExactlyTheDotsOfTheText)
{
    DotMatrix m (40, 11);
    m.setSize (80, 22);
    m.text (4, 2, "CV7", 1.0f, false);
    juce::Image picture (juce::Image::ARGB, 160, 44, true);
    {
        juce::Graphics g (picture);
        g.addTransform (juce::AffineTransform::scale (2.0f));
        m.paintEntireComponent (g, false);
    }
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 40; ++x)
        {
            const int k = x - 4;
            const juce::juce_wchar c = k >= 0 && k < 18 ? juce::String ("CV7")[k / 6] : ' ';
            const bool expected = k >= 0 && k < 18 && y >= 2 && glyphBit (c, k % 6, y - 2);
            const auto pixel = picture.getPixelAt (4 * x + 1, 4 * y + 1);
            EXPECT_EQ (pixel.getRed() > 180, expected) << x << ", " << y << ": red " << (int) pixel.getRed();
        }
}

//==============================================================================
struct ScreenTest : ::testing::Test, cv::test::PanelOnScreen
{
    static constexpr double kRate = 44100.0;
    static constexpr int kFrames = 176400; // four seconds: markers of four slices land on whole pixels

    void SetUp() override
    {
        CV_SKIP_WITHOUT_DISPLAY();
        ASSERT_TRUE (pumpUntil ([this] { return proc.bank.idle(); }));
        open();
        screen = &panel->screen;
    }

    cv::test::TempFolder folder;
    Screen* screen = nullptr;

    bool load (int track, const juce::File& file)
    {
        proc.bank.loadFile (track, file);
        return pumpUntil ([&] {
            const juce::ScopedLock sl (proc.bank.lock);
            const auto& s = proc.bank.current[(size_t) track];
            return proc.bank.idle() && s != nullptr && s->path == file.getFullPathName();
        });
    }

    // Track 1 holds a four-second file cut into n GRID slices.
    void loadGrid (int n)
    {
        ASSERT_TRUE (load (0, folder.wav ("four.wav", 4.0, kRate)));
        proc.trackParams[0][cv::tp::sliceMode]->setValueNotifyingHost (0.0f);
        proc.trackParams[0][cv::tp::slices]->setValueNotifyingHost ((float) (n - 1) / 63.0f);
        panel->selectTrack (0);
        ASSERT_EQ (screen->sliceCount, n);
    }

    int column (int boundary) const { return (int) std::floor (278.0 * screen->bounds[boundary] / kFrames); }

    // A point on the screen's waveform band at screen pixel x, in panel coordinates.
    juce::Point<float> at (float x) const { return { 40.0f + x, 84.0f + 80.0f }; }

    // Whether the screen lights the same dots as `ref` on rows y0..y1 of columns x0..x1.
    static bool sameDots (const DotMatrix& shown, const DotMatrix& ref, int x0, int x1, int y0, int y1)
    {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if ((shown.dot (x, y) > 0) != (ref.dot (x, y) > 0))
                    return false;
        return true;
    }

    // The reference of one line of text centred as the screen centres it.
    static bool showsCentred (const DotMatrix& shown, int row, const juce::String& s)
    {
        DotMatrix ref (278, 76);
        ref.text ((279 - 6 * s.length()) / 2, row, s, 1.0f, false);
        return sameDots (shown, ref, 0, 277, row, row + 6);
    }
};

TEST_F (ScreenTest, SliceNumbersShowWhereTheyFitAndNotAboveTwentyFourSlices)
{
    struct Case
    {
        int slices;
        int numbered;
    };
    // 278 columns: 16 slices of 17 or 18 columns hold every number; 24 slices of 11 or 12 hold
    // one digit (8 columns with its margin) but not two (14); from 25 on there are none.
    const Case cases[] = { { 16, 16 }, { 24, 9 }, { 25, 0 }, { 32, 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.slices);
        loadGrid (c.slices);
        int numbered = 0;
        for (int i = 0; i < c.slices; ++i)
        {
            const int xi = column (i);
            DotMatrix ref (278, 76);
            const bool fits = c.slices <= 24 && column (i + 1) - xi >= 6 * juce::String (i + 1).length() + 2;
            if (fits)
                ref.text (xi + 2, 9, juce::String (i + 1), 1.0f, false);
            EXPECT_TRUE (sameDots (*screen, ref, xi + 1, column (i + 1) - 1, 9, 9 + 6)) << "slice " << i + 1;
            numbered += fits ? 1 : 0;
        }
        EXPECT_EQ (numbered, c.numbered);
    }
}

TEST_F (ScreenTest, ADraggedMarkerStopsSixtyFourFramesShortOfItsNeighbour)
{
    loadGrid (4); // markers at frames 44100, 88200, 132300: screen pixels 139, 278, 417
    proc.presetIndex = 2;
    mouse->dragBy (at (139.0f), { 200.0f, 0.0f }); // far past the next marker
    int32_t b[65] {};
    ASSERT_EQ (proc.slicesFor (0, b), 4);
    EXPECT_EQ (b[1], 88200 - 64);
    EXPECT_EQ (b[2], 88200);
    EXPECT_EQ (proc.slots[0].manual.count.load(), 4);
    EXPECT_EQ (proc.slots[0].manual.mode.load(), 0);
    EXPECT_EQ (proc.presetIndex, -1);
    EXPECT_EQ (screen->dragMarker, -1); // released

    // Dragged again, it goes on from where it stopped; back onto the first slice's start it
    // stops 64 frames after it.
    mouse->dragBy (at (277.0f), { -100.0f, 0.0f });
    proc.slicesFor (0, b);
    EXPECT_EQ (b[1], (int32_t) std::floor (177.0 / 556.0 * kFrames));
    mouse->dragBy (at (177.0f), { -300.0f, 0.0f });
    proc.slicesFor (0, b);
    EXPECT_EQ (b[1], 64);

    // AUTO SLICE puts the automatic markers back.
    mouse->click ({ 392.0f + 20.0f, 254.0f + 11.0f });
    proc.slicesFor (0, b);
    EXPECT_EQ (b[1], 44100);
}

TEST_F (ScreenTest, APressWithinThreePointTwoPixelsOfAMarkerStartsADrag)
{
    loadGrid (4);
    struct Case
    {
        float x;
        int marker;            // dragged, or -1
        const char* audition;  // flashed, or nothing
    };
    const Case cases[] = { { 142.0f, 1, "" }, { 136.0f, 1, "" }, { 143.0f, -1, "SLICE 2" }, { 135.0f, -1, "SLICE 1" },
                           { 281.0f, 2, "" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.x);
        screen->flash = {};
        mouse->pause();
        mouse->down (at (c.x));
        EXPECT_EQ (screen->dragMarker, c.marker);
        EXPECT_EQ (screen->flash, c.audition);
        mouse->up (at (c.x));
    }
}

TEST_F (ScreenTest, OnlyAudioFilesAreTakenFromADrop)
{
    const auto text = folder.bytes ("notes.txt", juce::MemoryBlock ("hello", 5));
    const auto wav = folder.wav ("LOOP.WAV", 1.0);
    panel->selectTrack (1);
    const auto before = proc.bank.changes[1].load();

    EXPECT_FALSE (screen->isInterestedInFileDrag ({ text.getFullPathName() }));
    EXPECT_TRUE (screen->isInterestedInFileDrag ({ text.getFullPathName(), wav.getFullPathName() }));
    screen->filesDropped ({ text.getFullPathName() }, 10, 10);
    EXPECT_TRUE (proc.bank.idle());
    EXPECT_EQ (proc.bank.changes[1].load(), before);

    // The drop frame shows while a drag with a file is over the screen.
    screen->fileDragEnter ({ wav.getFullPathName() }, 10, 10);
    panel->refresh (false);
    EXPECT_EQ (screen->dot (0, 8), 255);
    EXPECT_EQ (screen->dot (277, 66), 255);
    screen->filesDropped ({ text.getFullPathName(), wav.getFullPathName() }, 10, 10);
    EXPECT_FALSE (screen->dropHover);
    ASSERT_TRUE (pumpUntil ([this] { return proc.bank.idle(); }));
    const juce::ScopedLock sl (proc.bank.lock);
    ASSERT_NE (proc.bank.current[1], nullptr);
    EXPECT_EQ (proc.bank.current[1]->path, wav.getFullPathName());
}

TEST_F (ScreenTest, AnEmptyTrackShowsWhatToDoAndWhyItsLoadFailed)
{
    proc.bank.clear (2);
    panel->selectTrack (2);
    DotMatrix ref (278, 76);
    ref.text (0, 0, "T3 EMPTY", 1.0f, false);
    EXPECT_TRUE (sameDots (*screen, ref, 0, 277, 0, 6));
    EXPECT_TRUE (showsCentred (*screen, 30, "DROP A SAMPLE HERE"));
    EXPECT_TRUE (showsCentred (*screen, 42, "OR PRESS LOAD"));

    // While a request is pending (held here, as a slow file would hold it) the title says so.
    proc.bank.pending[2].fetch_add (1);
    panel->refresh (false);
    DotMatrix loading (278, 76);
    loading.text (0, 0, "T3 LOADING", 1.0f, false);
    EXPECT_TRUE (sameDots (*screen, loading, 0, 277, 0, 6));
    proc.bank.pending[2].fetch_sub (1);

    const auto broken = folder.bytes ("broken.wav", juce::MemoryBlock ("not a sample at all", 19));
    proc.bank.loadFile (2, broken);
    ASSERT_TRUE (pumpUntil ([this] { return proc.bank.idle(); }));
    panel->refresh (false);
    juce::String message;
    {
        const juce::ScopedLock sl (proc.bank.lock);
        message = proc.bank.message[2];
    }
    ASSERT_TRUE (message.isNotEmpty());
    EXPECT_TRUE (showsCentred (*screen, 30, message.toUpperCase().substring (0, 44)));
    EXPECT_TRUE (showsCentred (*screen, 42, "PRESS LOAD TO CHOOSE ANOTHER"));
}

TEST_F (ScreenTest, GrainModeDimsTheWaveformDotsThePlayHeadAndDrawsTheGrains)
{
    loadGrid (4);
    proc.trackParams[0][cv::tp::grain]->setValueNotifyingHost (1.0f);
    auto& report = proc.engine.reports[0];
    report.playhead = 0.25f; // column 69
    report.lastSlice = 1;
    for (int e = 0; e < cv::kReportGrains; ++e)
        report.grainPos[e] = -1.0f;
    report.grainPos[0] = 0.5f; // column 139
    report.grainAmp[0] = 1.0f;
    panel->refresh (false);

    // The play head lights every second row of the waveform band.
    EXPECT_EQ (screen->dot (69, 17), 255);
    EXPECT_LT (screen->dot (69, 18), 255);
    // A grain of full amplitude: a bar of 2 x 19 + 3 dots around row 39, fainter beside it.
    const int h = (int) std::floor (22.5 * 0.85);
    for (int r = 38 - h; r <= 40 + h; ++r)
        EXPECT_EQ (screen->dot (139, r), 255) << r;
    EXPECT_GE (screen->dot (138, 39 + (h + 1) / 2), (int) (0.7f * 255.0f));
    EXPECT_LT (screen->dot (138, 40 + h), 200);
    // The waveform itself is dim (0.28), even on the playing slice.
    int brightest = 0;
    for (const int x : { 20, 100, 180, 250 })
        for (int r = 17; r <= 62; ++r)
            if (r != 39)
                brightest = std::max (brightest, (int) screen->dot (x, r));
    EXPECT_EQ (brightest, (int) (0.28f * 255.0f));
    report.playhead = -1.0f;
}

TEST_F (ScreenTest, TheStatusLineShowsAFlashThenTheStatus)
{
    panel->flashMessage ("slice 3");
    panel->refresh (false);
    DotMatrix ref (278, 76);
    ref.text (0, 69, "SLICE 3", 1.0f, false);
    EXPECT_TRUE (sameDots (*screen, ref, 0, 277, 69, 75));
    EXPECT_EQ (screen->dot (0, 69 + 1), 255); // a flash is at full brightness

    screen->flashUntil = juce::Time::getMillisecondCounter() - 1;
    proc.lastBpm = 120.0;
    proc.lastPlaying = false;
    proc.engine.reports[0].lastSlice = -1;
    panel->refresh (false);
    DotMatrix status (278, 76);
    status.text (0, 69, "STOPPED 120.0 BPM", 1.0f, false);
    EXPECT_TRUE (sameDots (*screen, status, 0, 277, 69, 75));
}

} // namespace
