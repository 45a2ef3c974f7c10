// The printed legend of the front plate: section titles, scales, labels, step numbers and
// brackets, drawn once at twice the design size and faded where hands have worn the paint.
#include "editor/Drawing.h"
#include "editor/EditorResources.h"
#include "editor/Layout.h"
#include "editor/Panel.h"
#include "plugin/PluginProcessor.h"

#include <cmath>

namespace cv::ui
{

namespace
{

using layout::Kind;
using layout::WidgetRow;

constexpr float kPi = 3.14159265358979f;
constexpr float kLabelFont = 12.5f;
constexpr float kSmallFont = 11.0f;
// Shared y of both brackets' rules; their end ticks drop 5 px from it and the caption box
// straddles it, 6 px above to 6 px below.
constexpr float kBracketY = 752.0f;

const juce::Justification kCentred = juce::Justification::centred;
const juce::Justification kLeft = juce::Justification::centredLeft;

// Design-pixel rectangle.
juce::Rectangle<float> box (float x, float y, float w, float h) { return { x, y, w, h }; }

void text (juce::Graphics& g, float font, const juce::String& s, juce::Rectangle<float> area, juce::Justification j, float tracking)
{
    g.setFont (stencilFont (font));
    drawTracked (g, s, area, j, tracking);
}

// Draws eleven ticks 30 degrees apart from -150 to +150, measured clockwise from straight up,
// which is why x takes the sine and y the negative cosine. For k = 5 the angle is 0 and the tick
// stands directly above the centre.
void knobScale (juce::Graphics& g, const WidgetRow& w)
{
    const float x = (float) w.x, y = (float) w.y, r = (float) layout::knobSize (w.kind) / 2.0f;
    for (int k = 0; k <= 10; ++k)
    {
        // The two end ticks are long on each knob; the middle one is long only where the row asks
        // for a centre tick. Ticks start 4 px off the knob's edge, so the long ones measure 5 px
        // and the short ones 3 px.
        const bool end = k == 0 || k == 10, top = k == 5;
        const bool long_ = end || (top && w.centreTick);
        const float reach = r + (long_ ? 9.0f : 7.0f), thickness = long_ ? 1.6f : 1.1f;
        const float a = (-150.0f + 30.0f * (float) k) * kPi / 180.0f;
        const float s = std::sin (a), c = std::cos (a);
        g.drawLine (x + (r + 4.0f) * s, y - (r + 4.0f) * c, x + reach * s, y - reach * c, thickness);
    }
    text (g, kLabelFont, w.label, box (x - 50.0f, y + r + 9.0f, 100.0f, 14.0f), kCentred, 0.08f);
}

void toggleLegend (juce::Graphics& g, const WidgetRow& w)
{
    const float x = (float) w.x, y = (float) w.y;
    text (g, kLabelFont, w.label, box (x - 40.0f, y - 38.0f, 80.0f, 14.0f), kCentred, 0.08f);
    // The first choice is the lever's lowest position: its offset is positive, and y grows
    // downwards.
    const auto choices = juce::StringArray::fromTokens (w.choices, "|", "");
    // The upper word names the lever's upper position.
    const float threeRows[] = { 7.0f, -6.0f, -19.0f }, twoRows[] = { 6.0f, -18.0f };
    for (int i = 0; i < choices.size() && i < 3; ++i)
    {
        // Three words get three rows; otherwise the two-row offsets apply, and the min keeps the
        // index inside that two-element array.
        const float dy = choices.size() == 3 ? threeRows[i] : twoRows[std::min (i, 1)];
        text (g, kSmallFont, choices[i], box (x + 16.0f, y + dy, 60.0f, 12.0f), kLeft, 0.05f);
    }
}

void verticalFaderScale (juce::Graphics& g, const WidgetRow& w)
{
    const float x = (float) w.x, y = (float) w.y, length = (float) w.length;
    text (g, kLabelFont, w.label, box (x - 30.0f, y - 34.0f, 60.0f, 14.0f), kCentred, 0.08f);
    for (int k = 0; k <= 8; ++k)
    {
        const float ty = y + (float) k * length / 8.0f;
        const bool long_ = k == 0 || k == 2 || k == 8;
        g.drawLine (x + 15.0f, ty, x + (long_ ? 22.0f : 19.0f), ty, k == 2 ? 1.6f : 1.0f);
    }
}

void horizontalFaderScale (juce::Graphics& g, const WidgetRow& w)
{
    const float x = (float) w.x, y = (float) w.y, length = (float) w.length;
    text (g, kSmallFont, "A", box (x - 12.0f, y + 18.0f, 24.0f, 20.0f), kCentred, 0.0f);
    text (g, kSmallFont, "B", box (x + length - 12.0f, y + 18.0f, 24.0f, 20.0f), kCentred, 0.0f);
    for (int k = 0; k <= 10; ++k)
    {
        const float tx = x + (float) k * length / 10.0f;
        const bool major = k == 0 || k == 5 || k == 10;
        g.drawLine (tx, y - (major ? 26.0f : 23.0f), tx, y - 20.0f, major ? 1.6f : 1.0f);
    }
}

void bracket (juce::Graphics& g, float x1, float x2, const juce::String& s)
{
    // The gap for the caption is estimated from its length, not measured: 7 characters give 55.5
    // px, so a bracket from 674 to 806 breaks between 712.25 and 767.75.
    const float w = 6.5f * (float) s.length() + 10.0f, m = (x1 + x2) / 2.0f;
    g.drawLine (x1, kBracketY, m - w / 2.0f, kBracketY, 1.2f);
    g.drawLine (m + w / 2.0f, kBracketY, x2, kBracketY, 1.2f);
    g.drawLine (x1, kBracketY, x1, kBracketY + 5.0f, 1.2f);
    g.drawLine (x2, kBracketY, x2, kBracketY + 5.0f, 1.2f);
    text (g, kSmallFont, s, box (m - w / 2.0f, kBracketY - 6.0f, w, 12.0f), kCentred, 0.12f);
}

const WidgetRow& row (const char* key)
{
    for (const auto& w : layout::kWidgets)
        if (std::strcmp (w.key, key) == 0)
            return w;
    // An unknown key yields the first row, because a reference has to refer to something.
    return layout::kWidgets[0];
}

const layout::KeyRow& keyRow (const char* id)
{
    for (const auto& k : layout::kKeys)
        if (std::strcmp (k.id, id) == 0)
            return k;
    return layout::kKeys[0];
}

// Ink keeps 55 % of its strength where the wear image is black and all of it where it is white.
void fadeWhereWorn (juce::Image& print, const juce::Image& wear)
{
    // Both images are indexed with the same coordinates below, so a missing wear image or one of
    // another size leaves the print at full strength.
    if (! wear.isValid() || wear.getBounds() != print.getBounds())
        return;
    const juce::Image::BitmapData ink (print, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData worn (wear, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < print.getHeight(); ++y)
        for (int x = 0; x < print.getWidth(); ++x)
        {
            // Most of the plate carries no ink: its pixels are passed over without unpacking.
            if (reinterpret_cast<const juce::PixelARGB*> (ink.getPixelPointer (x, y))->getAlpha() == 0)
                continue;
            // The colour comes out with its alpha divided back out of the channels, so changing
            // the alpha alone keeps the hue. An alpha of 200 over black wear becomes 110; over
            // white it stays 200.
            auto p = ink.getPixelColour (x, y);
            const float red = (float) worn.getPixelColour (x, y).getRed();
            const int alpha = std::min (255, (int) std::lround ((float) p.getAlpha() * (0.55f + 0.45f * red / 255.0f)));
            ink.setPixelColour (x, y, p.withAlpha ((juce::uint8) alpha));
        }
}

// Everything the legend prints, in design pixels.
void drawLegend (juce::Graphics& g)
{
    g.setColour (ink::paint);
    for (const auto& s : layout::kSections)
    {
        if (*s.title == 0)
            continue;
        g.fillRect (box ((float) s.x + 14.0f, (float) s.y + 15.0f, 7.0f, 7.0f));
        text (g, 16.0f, s.title, box ((float) s.x + 26.0f, (float) s.y + 9.0f, 200.0f, 18.0f), kLeft, 0.14f);
    }

    for (const auto& w : layout::kWidgets)
    {
        // The last branch takes whatever the first three leave, so a new kind of widget would be
        // drawn with the A to B fader scale until it gets a branch.
        if (layout::isKnob (w.kind))
            knobScale (g, w);
        else if (layout::isToggle (w.kind))
            toggleLegend (g, w);
        else if (w.kind == Kind::faderV)
            verticalFaderScale (g, w);
        else
            horizontalFaderScale (g, w);
    }

    for (const auto& k : layout::kKeys)
    {
        // Labels are decoded as UTF-8; a key with an empty label is printed under its id in
        // capitals.
        const juce::String label = *k.label != 0 ? juce::String::fromUTF8 (k.label) : juce::String (k.id).toUpperCase();
        text (g, kSmallFont, label, box ((float) k.x - 20.0f, (float) (k.y + k.h) + 5.0f, (float) k.w + 40.0f, 12.0f),
              kCentred, 0.06f);
    }

    // Columns are 52 px apart and every fourth number, starting with 1, is larger: i = 4 prints a
    // large 5 at x = 399.
    for (int i = 0; i < layout::kStepColumns; ++i)
        text (g, i % 4 == 0 ? 13.0f : kSmallFont, juce::String (i + 1), box (191.0f + 52.0f * (float) i, 560.0f, 30.0f, 12.0f),
              kCentred, 0.0f);

    bracket (g, 186.0f, 546.0f, "STEP  (LOCK)");
    bracket (g, 674.0f, 806.0f, "PATTERN");

    // These headings hang off table rows, so they move with their controls; SCENES takes its x
    // from the dlyTime row and its y from the sceneA key.
    const auto& time = row ("dlyTime");
    const auto& size = row ("revSize");
    text (g, 13.0f, "DELAY", box ((float) time.x - 28.0f, (float) time.y - 44.0f, 100.0f, 14.0f), kLeft, 0.12f);
    text (g, 13.0f, "REVERB", box ((float) size.x - 28.0f, (float) size.y - 44.0f, 100.0f, 14.0f), kLeft, 0.12f);
    text (g, 13.0f, "SCENES", box ((float) time.x - 28.0f, (float) keyRow ("sceneA").y - 32.0f, 100.0f, 14.0f), kLeft, 0.12f);

    text (g, kSmallFont, "SHAPE", box (1512.0f, 346.0f, 82.0f, 12.0f), kLeft, 0.08f);
    text (g, kSmallFont, "DESTINATION", box (1512.0f, 396.0f, 82.0f, 12.0f), kLeft, 0.08f);
    text (g, kSmallFont, "PRESET", box (400.0f, 22.0f, 46.0f, 14.0f), kLeft, 0.08f);
    text (g, 12.0f, "SLICE SAMPLER  /  3 TRACKS", box (192.0f, 30.0f, 200.0f, 14.0f), kLeft, 0.16f);
}

} // namespace

// The legend is the same for every window: an instance with prepared resources renders it once
// for the whole process.
void Panel::renderPrint()
{
    const auto render = [] {
        // Cleared to transparent, so the plate shows through between the letters and the fade can
        // skip empty pixels.
        juce::Image legend (juce::Image::ARGB, layout::kDesignWidth * 2, layout::kDesignHeight * 2, true);
        {
            // The inner scope ends the Graphics before the fade reads and writes the image's
            // pixels directly.
            juce::Graphics g (legend);
            g.addTransform (juce::AffineTransform::scale (2.0f));
            drawLegend (g);
        }
        fadeWhereWorn (legend, asset ("wear"));
        return legend;
    };
    // Without prepared resources the panel renders a copy for itself.
    print = processor.editorResources != nullptr ? processor.editorResources->legend (render) : render();
}

} // namespace cv::ui
