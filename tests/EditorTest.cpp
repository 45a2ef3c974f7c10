// The editor window: its size and scale, the resize corner, and the size it remembers.
#include "GuiHelpers.h"

#include "editor/Layout.h"
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{

using cv::test::Mouse;
using cv::test::OnScreen;
using cv::test::pump;

// The unscaled panel is 1630 x 860, about 1.895 to 1.
constexpr double kAspect = 1630.0 / 860.0;

// The size a window opens at for a stored percentage on this machine's screen.
juce::Rectangle<int> expectedSize (int storedPercent)
{
    // Stays empty when there is no primary display, which initialScale takes as no limit from a
    // screen.
    std::optional<juce::Rectangle<int>> user;
    if (const auto* d = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        user = d->userArea;
    const double s = CorvaneEditor::initialScale (storedPercent, user);
    // Each side is rounded on its own: at 1.25, 2037.5 becomes 2038 and 1075 is exact.
    return { (int) std::lrint (1630.0 * s), (int) std::lrint (860.0 * s) };
}

// Each test gets a fresh processor. Editors are locals of the test body, so they are destroyed
// before the processor they refer to.
struct EditorTest : ::testing::Test
{
    CorvaneProcessor proc;

    std::unique_ptr<CorvaneEditor> open (CorvaneProcessor& p)
    {
        auto* editor = dynamic_cast<CorvaneEditor*> (p.createEditorIfNeeded());
        // EXPECT rather than ASSERT, because the fatal form can't be used in a function that
        // returns a value.
        EXPECT_NE (editor, nullptr);
        return std::unique_ptr<CorvaneEditor> (editor);
    }

    // The horizontal scale factor of the panel's transform, which stands for both axes as long as
    // the panel is scaled evenly.
    static float panelScale (const CorvaneEditor& e) { return e.panel->getTransform().mat00; }
};

TEST (EditorScale, OpeningSizeFollowsTheStoredScaleAndTheScreen)
{
    const juce::Rectangle<int> big (0, 0, 3840, 2160), laptop (0, 0, 1440, 800), tiny (0, 0, 800, 500);
    struct Case
    {
        int stored;
        std::optional<juce::Rectangle<int>> user;
        float expected;
    };
    const Case cases[] = {
        { 100, std::nullopt, 1.0f },          // no screen (a headless host): as stored
        { 125, big, 1.25f },
        { 200, big, 1.5f },                   // clamped to 150 %
        { 10, big, 0.6f },                    // clamped to 60 %
        { 100, laptop, 690.0f / 860.0f },     // the height decides: (800 - 110) / 860
        { 100, tiny, 0.6f },                  // too small even for 60 %: still 60 %
        { 70, laptop, 0.7f },
    };
    // On the laptop the limit is 690 / 860, about 0.802: a stored 100 is cut to it, while a stored
    // 70 is below it and passes unchanged.
    for (const auto& c : cases)
        EXPECT_NEAR (CorvaneEditor::initialScale (c.stored, c.user), c.expected, 1e-5f) << c.stored;
}

TEST_F (EditorTest, OpensInARealWindowAtEveryScale)
{
    CV_SKIP_WITHOUT_DISPLAY();
    // 200 and 10 lie outside the 60 to 150 range, so they also show the clamped value being stored
    // back.
    for (const int percent : { 60, 100, 150, 200, 10 })
    {
        SCOPED_TRACE (percent);
        // Set before opening, since the window takes its first size from it. The previous turn's
        // window and editor are already gone by then.
        proc.uiScale = percent;
        auto editor = open (proc);
        OnScreen window (*editor);
        EXPECT_TRUE (editor->isShowing());
        EXPECT_EQ (editor->getBounds().withZeroOrigin(), expectedSize (percent));
        // The scale follows the whole-pixel width actually reached, not the requested percentage,
        // so rounding can't leave the panel narrower or wider than the window.
        EXPECT_FLOAT_EQ (panelScale (*editor), (float) editor->getWidth() / 1630.0f);
        // The panel keeps its unscaled coordinates at every size; only its transform changes.
        EXPECT_EQ (editor->panel->getBounds(), juce::Rectangle<int> (0, 0, 1630, 860));
        EXPECT_EQ (proc.uiScale.load(), (int) std::lround (100.0 * editor->getWidth() / 1630.0));
    }
}

TEST_F (EditorTest, ConstrainerKeepsTheAspectRatioAndTheLimits)
{
    auto editor = open (proc);
    auto* c = editor->getConstrainer();
    ASSERT_NE (c, nullptr);
    EXPECT_DOUBLE_EQ (c->getFixedAspectRatio(), kAspect);
    // The limits are 60 % and 150 % of 1630 x 860: 978 x 516 and 2445 x 1290.
    EXPECT_EQ (c->getMinimumWidth(), 978);
    EXPECT_EQ (c->getMinimumHeight(), 516);
    EXPECT_EQ (c->getMaximumWidth(), 2445);
    EXPECT_EQ (c->getMaximumHeight(), 1290);
    EXPECT_TRUE (editor->isResizable());
}

TEST_F (EditorTest, DraggingTheCornerKeepsTheAspectRatioWithinTheLimits)
{
    CV_SKIP_WITHOUT_DISPLAY();
    proc.uiScale = 100;
    auto editor = open (proc);
    OnScreen window (*editor);
    juce::ResizableCornerComponent* corner = nullptr;
    // The corner is found by its type among the editor's children.
    for (auto* child : editor->getChildren())
        if (auto* c = dynamic_cast<juce::ResizableCornerComponent*> (child))
            corner = c;
    ASSERT_NE (corner, nullptr);

    struct Drag
    {
        float dx, dy;
        int width; // expected, 0 when any width within the limits will do
    };
    // The drags build on each other, each starting from the size the last one left. The first two
    // pull mostly or wholly along one axis, so only the general rules are checked; the last two
    // run far past the limits and must stop exactly on them.
    const Drag drags[] = { { 200.0f, 30.0f, 0 }, { -400.0f, 0.0f, 0 }, { 3000.0f, 3000.0f, 2445 }, { -3000.0f, -3000.0f, 978 } };
    for (const auto& d : drags)
    {
        SCOPED_TRACE (juce::String (d.dx) + ", " + juce::String (d.dy));
        Mouse mouse (*corner);
        mouse.dragBy (corner->getLocalBounds().getCentre().toFloat(), { d.dx, d.dy });
        // Gives pending messages a chance to be handled before the size is read.
        pump (20);
        const int w = editor->getWidth(), h = editor->getHeight();
        // Sides are whole pixels: at the smallest height, 516, one pixel shifts the ratio by about
        // 0.0037, just inside the tolerance.
        EXPECT_NEAR ((double) w / (double) h, kAspect, 0.004);
        EXPECT_GE (w, 978);
        EXPECT_LE (w, 2445);
        if (d.width != 0)
        {
            EXPECT_EQ (w, d.width);
        }
        EXPECT_FLOAT_EQ (panelScale (*editor), (float) w / 1630.0f);
        // The look-and-feel carries its own copy of the scale, which must move together with the
        // panel's transform.
        EXPECT_FLOAT_EQ (editor->look.scale, (float) w / 1630.0f);
        EXPECT_EQ (proc.uiScale.load(), std::clamp ((int) std::lround (100.0 * w / 1630.0), 60, 150));
    }
}

TEST_F (EditorTest, ScaleSurvivesClosingAndReopening)
{
    CV_SKIP_WITHOUT_DISPLAY();
    proc.uiScale = 100;
    {
        auto editor = open (proc);
        OnScreen window (*editor);
        // 2038 / 1630 is 1.2503, stored as 125.
        editor->setSize (2038, 1075); // 125 %
        EXPECT_EQ (proc.uiScale.load(), 125);
    }
    EXPECT_EQ (proc.uiScale.load(), 125);
    auto editor = open (proc);
    OnScreen window (*editor);
    // Compared with expectedSize rather than 2038 x 1075, because a small screen may reopen the
    // window smaller than it was.
    EXPECT_EQ (editor->getBounds().withZeroOrigin(), expectedSize (125));
}

TEST_F (EditorTest, AStateSavedAt125PercentRestoresAt125Percent)
{
    proc.uiScale = 125;
    juce::MemoryBlock saved;
    proc.getStateInformation (saved);

    CorvaneProcessor other;
    // Starts from a different value, so that 125 afterwards can only come from the restored state.
    other.uiScale = 100;
    other.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (other.uiScale.load(), 125);
    auto editor = open (other);
    EXPECT_EQ (editor->getBounds().withZeroOrigin(), expectedSize (125));
}

TEST_F (EditorTest, PanelSizeEntriesResizeTheWindow)
{
    auto editor = open (proc);
    proc.uiScale = 125;
    // Called directly in place of a menu choice. The new percentage has to be in the processor
    // first, since the callback carries no value of its own.
    editor->panel->onScaleChanged();
    EXPECT_EQ (editor->getWidth(), 2038);
    EXPECT_EQ (editor->getHeight(), 1075);
    // An out-of-range value is clamped on the way.
    proc.uiScale = 400;
    editor->panel->onScaleChanged();
    // 400 is held to 150 %, and 1.5 x 1630 is 2445.
    EXPECT_EQ (editor->getWidth(), 2445);
}

TEST_F (EditorTest, ALaptopScreenOpensSmallerAndStoresWhatItShows)
{
    auto editor = open (proc);
    // The scale is 690 / 860 = 0.8023, so the width is 1307.8, rounded to 1308, and the height
    // 690. Stored back, 100 x 1308 / 1630 = 80.2 becomes 80, not the 100 that was asked for.
    const double s = CorvaneEditor::initialScale (100, juce::Rectangle<int> (0, 0, 1440, 800));
    editor->setSize ((int) std::lrint (1630.0 * s), (int) std::lrint (860.0 * s));
    EXPECT_EQ (editor->getWidth(), 1308);
    EXPECT_EQ (editor->getHeight(), 690);
    EXPECT_EQ (proc.uiScale.load(), 80);
}

TEST_F (EditorTest, PanelPlacesEveryControlBoundToTheSelectedTrack)
{
    // Tracks count from zero here, so 1 is the second track. It is set before opening to show that
    // the first binding already respects it.
    proc.selTrack = 1;
    auto editor = open (proc);
    auto& panel = *editor->panel;
    EXPECT_EQ (panel.widgets.size(), std::size (cv::layout::kWidgets));
    EXPECT_EQ (panel.keys.size(), std::size (cv::layout::kKeys));
    // Three kinds of binding: cutoff follows the selected track, level3 always belongs to the
    // third track, and master is global. stepVel has no parameter at all.
    EXPECT_EQ (panel.widget ("cutoff")->param, proc.trackParams[1][cv::tp::cutoff]);
    EXPECT_EQ (panel.widget ("level3")->param, proc.trackParams[2][cv::tp::level]);
    EXPECT_EQ (panel.widget ("master")->param, proc.globalParams[cv::gp::master]);
    EXPECT_EQ (panel.widget ("stepVel")->param, nullptr);
    // A 78-pixel square centred on (414, 398), in unscaled panel coordinates.
    EXPECT_EQ (panel.widget ("cutoff")->getBounds(), juce::Rectangle<int> (414 - 39, 398 - 39, 78, 78));
    EXPECT_EQ (panel.keyFor ("track1")->getBounds(), juce::Rectangle<int> (34, 248, 52, 34));

    // Selecting another track re-binds the controls to it.
    panel.keyFor ("track3")->onPress();
    EXPECT_EQ (proc.selTrack.load(), 2);
    EXPECT_EQ (panel.widget ("cutoff")->param, proc.trackParams[2][cv::tp::cutoff]);
    // The level controls name their track, so changing the selection must leave them alone.
    EXPECT_EQ (panel.widget ("level1")->param, proc.trackParams[0][cv::tp::level]);
    EXPECT_FLOAT_EQ (panel.keyFor ("track3")->lens, 1.0f);
    EXPECT_FLOAT_EQ (panel.keyFor ("track1")->lens, 0.0f);
}

} // namespace
