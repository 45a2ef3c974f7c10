// The step grid and the track rows on a real panel in a window: the length cover, the playing
// step's lamp with a running transport, clicks and drags, and the rows' text, clicks and drops.
#include "BankHelpers.h"
#include "PanelHelpers.h"

#include "editor/Layout.h"
#include "editor/Panel.h"
#include "plugin/PluginProcessor.h"
#include "plugin/HostTransport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{

using cv::test::Mouse;
using cv::test::pumpUntil;
using cv::ui::DotMatrix;
namespace layout = cv::layout;

struct StepGridTest : ::testing::Test, cv::test::PanelOnScreen
{
    void SetUp() override
    {
        CV_SKIP_WITHOUT_DISPLAY();
        proc.pattern.clear();
        open();
    }

    void setLength (int track, int steps)
    {
        proc.trackParams[track][cv::tp::seqLen]->setValueNotifyingHost ((float) (steps - 1) / 63.0f);
    }

    // The grid as it paints itself.
    juce::Image picture()
    {
        auto& grid = panel->grid;
        juce::Image image (juce::Image::ARGB, grid.getWidth(), grid.getHeight(), true);
        juce::Graphics g (image);
        grid.paintEntireComponent (g, false);
        return image;
    }

    // Mean brightness of a key's face below its lamp.
    static float faceBrightness (const juce::Image& image, int row, int column)
    {
        float sum = 0.0f;
        int n = 0;
        for (int y = 58 * row + 26; y < 58 * row + 44; ++y)
            for (int x = 52 * column + 12; x < 52 * column + 44; ++x, ++n)
                sum += image.getPixelAt (x, y).getBrightness();
        return sum / (float) n;
    }
};

TEST_F (StepGridTest, StepsBeyondThePatternLengthAreCovered)
{
    setLength (0, 64);
    setLength (1, 64);
    proc.page = 1;
    const auto open = picture();
    setLength (0, 20);
    const auto page2 = picture();
    proc.page = 2;
    const auto page3 = picture();
    for (int k = 0; k < 16; ++k)
    {
        SCOPED_TRACE (k);
        // Page 2 shows steps 17..32: keys 1..4 (steps 17..20) are in the pattern, 5..16 are not.
        const float bare = faceBrightness (open, 0, k);
        if (k < 4)
            EXPECT_NEAR (faceBrightness (page2, 0, k), bare, 0.01f);
        else
            EXPECT_LT (faceBrightness (page2, 0, k), 0.6f * bare);
        EXPECT_LT (faceBrightness (page3, 0, k), 0.6f * bare);
        EXPECT_NEAR (faceBrightness (page3, 1, k), bare, 0.01f); // track 2 keeps its 64 steps
    }
}

TEST_F (StepGridTest, ThePlayingStepIsLitWhileTheTransportRuns)
{
    for (int s = 0; s < 64; s += 2)
        step (0, s).on = true; // every other step has a hit
    setLength (0, 16);
    cv::HostTransport transport;
    proc.setPlayHead (&transport);
    proc.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    auto& grid = panel->grid;

    std::vector<int> seen;
    for (int block = 0; block < 200; ++block)
    {
        proc.processBlock (buffer, midi);
        transport.advance (512, 48000.0);
        const int cur = proc.engine.reports[0].currentStep.load();
        ASSERT_GE (cur, 0);
        if (seen.empty() || seen.back() != cur)
            seen.push_back (cur);
        for (int s = 0; s < 16; ++s)
        {
            const bool on = s % 2 == 0;
            const float expected = s == cur ? (on ? 1.0f : 0.22f) : (on ? 0.55f : 0.0f);
            ASSERT_FLOAT_EQ (grid.lampLevel (0, s), expected) << "step " << s + 1 << ", playing " << cur + 1;
        }
    }
    EXPECT_GE (seen.size(), 8u); // the play head moved across the steps

    transport.playing = false;
    proc.processBlock (buffer, midi);
    EXPECT_EQ (proc.engine.reports[0].currentStep.load(), -1);
    for (int s = 0; s < 16; ++s)
        EXPECT_FLOAT_EQ (grid.lampLevel (0, s), s % 2 == 0 ? 0.55f : 0.0f);
    proc.setPlayHead (nullptr);
}

TEST_F (StepGridTest, ADragCallsThePanelOncePerStepEnteredAlongItsRow)
{
    auto& grid = panel->grid;
    std::vector<int> clicks, drags;
    const auto click = grid.onClick;
    const auto drag = grid.onDrag;
    grid.onClick = [&] (int t, int s, const juce::MouseEvent& e) { clicks.push_back (s); click (t, s, e); };
    grid.onDrag = [&] (int t, int s) { drags.push_back (s); drag (t, s); };

    // Step 3 to step 8 in many small moves, across the gaps between keys.
    mouse->dragBy (stepCentre (0, 2), stepCentre (0, 7) - stepCentre (0, 2), 60);
    EXPECT_EQ (clicks, std::vector<int> ({ 2 }));
    EXPECT_EQ (drags, std::vector<int> ({ 3, 4, 5, 6, 7 }));
    for (int s = 0; s < 10; ++s)
        EXPECT_EQ (step (0, s).on.load(), s >= 2 && s <= 7) << s;

    // Dragging down into the next row does nothing; a drag from a lit step paints them off.
    drags.clear();
    mouse->dragBy (stepCentre (0, 5), stepCentre (2, 5) - stepCentre (0, 5), 30);
    EXPECT_TRUE (drags.empty());
    mouse->dragBy (stepCentre (0, 7), stepCentre (0, 4) - stepCentre (0, 7), 30);
    for (int s = 0; s < 10; ++s)
        EXPECT_EQ (step (0, s).on.load(), s >= 2 && s <= 3) << s;

    // Pages shift the keys: key 1 of page 2 is step 17.
    mouse->click ({ 174.0f + 20.0f, 516.0f + 11.0f });
    mouse->click (stepCentre (1, 0));
    EXPECT_TRUE (step (1, 16).on.load());
    EXPECT_EQ (proc.selTrack.load(), 1);
    EXPECT_EQ (clicks.back(), 16);

    // A press in the gap between two keys is nothing.
    clicks.clear();
    const auto gap = layout::stepFace (0, 3);
    mouse->click ({ (float) gap.x - 2.0f, (float) gap.y + 10.0f });
    EXPECT_TRUE (clicks.empty());
}

TEST_F (StepGridTest, RowsShowTheirTrackAndSelectOnClick)
{
    ASSERT_TRUE (pumpUntil ([this] { return proc.bank.idle(); }));
    auto& params = proc.trackParams[1];
    params[cv::tp::grain]->setValueNotifyingHost (1.0f);
    params[cv::tp::mute]->setValueNotifyingHost (1.0f);
    setLength (1, 64);
    auto& row = *panel->rows[1];
    const auto speed = cv::trackValueText (cv::tp::seqSpeed, params[cv::tp::seqSpeed]->getValue(), true);
    EXPECT_EQ (row.secondLine(), "GRAIN 64 " + speed + " MUTE");
    EXPECT_EQ (row.outputName(), "MAIN OUT");
    // A host that switches the tracks' own outputs on: the row says where the track plays.
    proc.enableAllBuses();
    EXPECT_EQ (row.secondLine(), "G64 " + speed + " OUT3 MUTE");
    EXPECT_EQ (row.outputName(), "OUT 3");
    params[cv::tp::grain]->setValueNotifyingHost (0.0f);
    params[cv::tp::mute]->setValueNotifyingHost (0.0f);
    EXPECT_EQ (row.secondLine(), "64 " + speed + " OUT3");
    proc.disableNonMainBuses();
    EXPECT_EQ (row.secondLine(), "64 STEPS " + speed);
    params[cv::tp::grain]->setValueNotifyingHost (1.0f);
    params[cv::tp::mute]->setValueNotifyingHost (1.0f);
    juce::String name;
    {
        const juce::ScopedLock sl (proc.bank.lock);
        ASSERT_NE (proc.bank.current[1], nullptr);
        name = proc.bank.current[1]->name.toUpperCase();
    }
    EXPECT_EQ (row.firstLine(), "2 " + name);

    // Unselected: the text lit on dark glass, cut to 13 characters.
    panel->refresh (true);
    DotMatrix ref (85, 26);
    ref.text (2, 3, row.firstLine().substring (0, 13), 1.0f, false);
    ref.text (2, 15, row.secondLine().substring (0, 13), 0.6f, false);
    for (int y = 0; y < 26; ++y)
        for (int x = 0; x < 83; ++x) // the last columns hold the level meter
            ASSERT_EQ (row.dot (x, y) > 0, ref.dot (x, y) > 0) << x << ", " << y;

    // A click selects the track, and its row is lit with dark letters.
    mouse->click (juce::Point<float> (60.0f, 584.0f + 58.0f + 20.0f));
    EXPECT_EQ (proc.selTrack.load(), 1);
    EXPECT_EQ (row.dot (0, 0), 216);
    EXPECT_EQ (row.dot (2 + 1, 3 + 6), 0); // the bottom of the "2" is cut out of the light

    // A right-click selects it too (the track menu hangs there).
    mouse->rightClick (juce::Point<float> (60.0f, 584.0f + 2 * 58.0f + 20.0f));
    EXPECT_EQ (proc.selTrack.load(), 2);
}

TEST_F (StepGridTest, AFileDroppedOnARowLoadsOntoItsTrackAndSelectsIt)
{
    cv::test::TempFolder folder;
    const auto wav = folder.wav ("Drum Loop.Wav", 1.0);
    const auto text = folder.bytes ("readme.txt", juce::MemoryBlock ("x", 1));
    ASSERT_TRUE (pumpUntil ([this] { return proc.bank.idle(); }));
    auto& row = *panel->rows[1];
    EXPECT_FALSE (row.isInterestedInFileDrag ({ text.getFullPathName() }));
    EXPECT_TRUE (row.isInterestedInFileDrag ({ text.getFullPathName(), wav.getFullPathName() }));

    row.fileDragEnter ({ wav.getFullPathName() }, 5, 5);
    panel->refresh (false);
    EXPECT_EQ (row.dot (40, 0), 255);
    EXPECT_EQ (row.dot (40, 25), 255);
    row.filesDropped ({ text.getFullPathName(), wav.getFullPathName() }, 5, 5);
    EXPECT_EQ (proc.selTrack.load(), 1);
    EXPECT_FALSE (row.dropHover);
    ASSERT_TRUE (pumpUntil ([this] { return proc.bank.idle(); }));
    {
        const juce::ScopedLock sl (proc.bank.lock);
        ASSERT_NE (proc.bank.current[1], nullptr);
        EXPECT_EQ (proc.bank.current[1]->path, wav.getFullPathName());
    }
    EXPECT_EQ (row.firstLine(), "2 DRUM LOOP");

    // A drop without audio still selects the row's track.
    panel->rows[2]->filesDropped ({ text.getFullPathName() }, 5, 5);
    EXPECT_EQ (proc.selTrack.load(), 2);
    EXPECT_TRUE (proc.bank.idle());
}

} // namespace
