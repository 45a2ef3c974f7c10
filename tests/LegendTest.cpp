// The printed legend against the layout tables: every label is printed where its control is,
// whole, and clear of every other label and of the display windows.
#include "editor/Drawing.h"
#include "editor/Layout.h"
#include "editor/Panel.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

namespace layout = cv::layout;
using layout::Kind;

constexpr float kLabelFont = 12.5f, kSmallFont = 11.0f;

// One printed text: the box the legend draws it into, and the part its letters fill.
struct Label
{
    juce::String text, owner;
    juce::Rectangle<float> box, ink;
};

float trackedWidth (const juce::String& text, float font, float tracking)
{
    return cv::ui::stencilFont (font).withExtraKerningFactor (tracking).getStringWidthFloat (text);
}

Label centred (const juce::String& owner, const juce::String& text, float font, float tracking, juce::Rectangle<float> box)
{
    const float w = trackedWidth (text, font, tracking);
    return { text, owner, box, { box.getCentreX() - w / 2.0f, box.getY(), w, box.getHeight() } };
}

Label leftAligned (const juce::String& owner, const juce::String& text, float font, float tracking, juce::Rectangle<float> box)
{
    return { text, owner, box, { box.getX(), box.getY(), trackedWidth (text, font, tracking), box.getHeight() } };
}

// The labels of every control and key, where the legend's layout puts them.
std::vector<Label> controlLabels()
{
    std::vector<Label> labels;
    for (const auto& w : layout::kWidgets)
    {
        const float x = (float) w.x, y = (float) w.y;
        if (layout::isKnob (w.kind))
        {
            const float r = (float) layout::knobSize (w.kind) / 2.0f;
            labels.push_back (centred (w.key, w.label, kLabelFont, 0.08f, { x - 50.0f, y + r + 9.0f, 100.0f, 14.0f }));
        }
        else if (layout::isToggle (w.kind))
        {
            labels.push_back (centred (w.key, w.label, kLabelFont, 0.08f, { x - 40.0f, y - 38.0f, 80.0f, 14.0f }));
            const auto choices = juce::StringArray::fromTokens (w.choices, "|", "");
            const float three[] = { 7.0f, -6.0f, -19.0f }, two[] = { 6.0f, -18.0f };
            for (int i = 0; i < choices.size(); ++i)
                labels.push_back (leftAligned (w.key, choices[i], kSmallFont, 0.05f,
                                               { x + 16.0f, y + (choices.size() == 3 ? three[i] : two[i]), 60.0f, 12.0f }));
        }
        else if (w.kind == Kind::faderV)
            labels.push_back (centred (w.key, w.label, kLabelFont, 0.08f, { x - 30.0f, y - 34.0f, 60.0f, 14.0f }));
    }
    for (const auto& k : layout::kKeys)
    {
        const juce::String label = *k.label != 0 ? juce::String::fromUTF8 (k.label) : juce::String (k.id).toUpperCase();
        labels.push_back (centred (k.id, label, kSmallFont, 0.06f,
                                   { (float) k.x - 20.0f, (float) (k.y + k.h) + 5.0f, (float) k.w + 40.0f, 12.0f }));
    }
    return labels;
}

std::vector<std::pair<const char*, juce::Rectangle<float>>> displayWindows()
{
    const auto r = [] (layout::Rect x) { return juce::Rectangle<float> ((float) x.x, (float) x.y, (float) x.w, (float) x.h); };
    return { { "screen", r (layout::kScreen) },         { "preset window", r (layout::kPresetWindow) },
             { "help window", r (layout::kHelpWindow) }, { "shape window", r (layout::kShapeWindow) },
             { "destination window", r (layout::kDestWindow) }, { "step grid", r (layout::kStepGrid) },
             { "row 1", r (layout::rowHeader (0)) },     { "row 2", r (layout::rowHeader (1)) },
             { "row 3", r (layout::rowHeader (2)) } };
}

// The legend as the panel shows it at a scale (pixels per design pixel): the double-size print
// itself at 2, else resampled to that size as the panel lays it on the plate.
juce::Image legendAt (const juce::Image& print, float scale)
{
    if (scale == 2.0f)
        return print;
    juce::Image shown (juce::Image::ARGB, juce::roundToInt ((float) layout::kDesignWidth * scale),
                       juce::roundToInt ((float) layout::kDesignHeight * scale), true);
    juce::Graphics g (shown);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (print, shown.getBounds().toFloat());
    return shown;
}

// The columns (design pixels) that hold ink inside an area of the legend shown at `scale`.
juce::Range<float> inkColumns (const juce::Image& legend, float scale, juce::Rectangle<float> area)
{
    const auto px = (area * scale).getSmallestIntegerContainer().getIntersection (legend.getBounds());
    int lo = px.getRight(), hi = px.getX() - 1;
    for (int y = px.getY(); y < px.getBottom(); ++y)
        for (int x = px.getX(); x < px.getRight(); ++x)
            if (legend.getPixelAt (x, y).getAlpha() > 40)
                lo = std::min (lo, x), hi = std::max (hi, x);
    return hi < lo ? juce::Range<float>() : juce::Range<float> ((float) lo / scale, (float) (hi + 1) / scale);
}

struct LegendTest : ::testing::Test
{
    CorvaneProcessor proc;
    cv::ui::Panel panel { proc };
};

TEST_F (LegendTest, RenderingTwiceGivesTheSamePixels)
{
    const auto first = panel.print.createCopy();
    panel.renderPrint();
    ASSERT_EQ (first.getBounds(), panel.print.getBounds());
    const juce::Image::BitmapData a (first, juce::Image::BitmapData::readOnly), b (panel.print, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < first.getHeight(); ++y)
        ASSERT_EQ (std::memcmp (a.getLinePointer (y), b.getLinePointer (y), (size_t) first.getWidth() * 4), 0) << "row " << y;
}

// At the print's own resolution (200 %), and as the panel shows it at 150 % and at 100 %.
struct LegendAtScale : LegendTest, ::testing::WithParamInterface<float>
{
};

TEST_P (LegendAtScale, EveryLabelIsPrintedWholeInItsBox)
{
    const float scale = GetParam();
    const auto legend = legendAt (panel.print, scale);
    for (const auto& l : controlLabels())
    {
        EXPECT_LE (l.ink.getWidth(), l.box.getWidth()) << l.owner << ": \"" << l.text << "\" is cut off";
        const auto ink = inkColumns (legend, scale, l.ink.expanded (1.0f, 0.0f));
        EXPECT_FALSE (ink.isEmpty()) << l.owner << ": \"" << l.text << "\" is not printed";
        // The letters fill the width the text needs, no more: centred labels sit under their control.
        EXPECT_NEAR (ink.getStart(), l.ink.getX(), 1.5f) << l.owner << " " << l.text;
        EXPECT_NEAR (ink.getEnd(), l.ink.getRight(), 1.5f) << l.owner << " " << l.text;
    }
}

INSTANTIATE_TEST_SUITE_P (Scales, LegendAtScale, ::testing::Values (2.0f, 1.5f, 1.0f),
                          [] (const auto& scale) { return "At" + std::to_string ((int) (scale.param * 100.0f)) + "Percent"; });

TEST_F (LegendTest, NoLabelOverlapsAnotherOrADisplayWindow)
{
    const auto labels = controlLabels();
    for (size_t i = 0; i < labels.size(); ++i)
    {
        for (size_t j = i + 1; j < labels.size(); ++j)
            EXPECT_FALSE (labels[i].ink.intersects (labels[j].ink))
                << labels[i].owner << " \"" << labels[i].text << "\" overlaps " << labels[j].owner << " \"" << labels[j].text << "\"";
        for (const auto& [name, window] : displayWindows())
            EXPECT_FALSE (labels[i].ink.intersects (window)) << labels[i].owner << " \"" << labels[i].text << "\" overlaps the " << name;
    }
}

} // namespace
