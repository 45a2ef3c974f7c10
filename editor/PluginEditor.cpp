/*
 * Shows the panel at one fixed design size and zooms it with a transform, so the window size is
 * the sole measure of scale. The sizes set here end in setSizeForScale(), and the size change
 * brings resized(), which derives the scale from the width, applies it to the panel and the corner
 * grip, and writes the percentage back to the processor's uiScale. The panel's onScaleChanged goes
 * the other way: it reads uiScale and resizes the window.
 */
#include "editor/PluginEditor.h"

#include "editor/Drawing.h"
#include "editor/EditorResources.h"
#include "editor/Layout.h"
#include "plugin/PluginProcessor.h"

#include <cmath>

namespace
{

constexpr int kMinScale = 60, kMaxScale = 150;
constexpr float kDesignW = (float) cv::layout::kDesignWidth, kDesignH = (float) cv::layout::kDesignHeight;
// Room left around the window on the screen: the host's own frame and title bars.
constexpr float kScreenMarginW = 40.0f, kScreenMarginH = 110.0f;
const juce::Colour kBackground { 0xFF1A1A19 };

} // namespace

int CorvaneEditor::clampedScale (int percent)
{
    return juce::jlimit (kMinScale, kMaxScale, percent);
}

CorvaneEditor::CorvaneEditor (CorvaneProcessor& p) : juce::AudioProcessorEditor (p), owner (p)
{
    // The images still to be decoded decode beside the panel being built.
    if (p.editorResources != nullptr)
        p.editorResources->startNow();
    setLookAndFeel (&look);
    panel = std::make_unique<cv::ui::Panel> (p);
    panel->onScaleChanged = [this] { setSizeForScale ((float) clampedScale (owner.uiScale.load()) / 100.0f); };
    addAndMakeVisible (*panel);

    // Read before the sizing calls below, because resized() overwrites uiScale with the scale of
    // whatever size the window has at that moment.
    const int stored = clampedScale (owner.uiScale.load());
    setResizable (true, true);
    // With the 1630 x 860 design this allows 978 x 516 up to 2445 x 1290.
    setResizeLimits (juce::roundToInt (kDesignW * kMinScale / 100.0f), juce::roundToInt (kDesignH * kMinScale / 100.0f),
                     juce::roundToInt (kDesignW * kMaxScale / 100.0f), juce::roundToInt (kDesignH * kMaxScale / 100.0f));
    // resized() takes the scale from the width alone, so the height has to follow it or the panel
    // would no longer fill the window exactly.
    getConstrainer()->setFixedAspectRatio ((double) kDesignW / (double) kDesignH);

    std::optional<juce::Rectangle<int>> userArea;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        userArea = display->userArea;
    // Needs the panel in place, since resized() returns early without one. A window shrunk to fit
    // the screen also stores that smaller percentage in uiScale.
    setSizeForScale (initialScale (stored, userArea));
}

float CorvaneEditor::initialScale (int storedPercent, std::optional<juce::Rectangle<int>> userArea)
{
    const float s = (float) clampedScale (storedPercent) / 100.0f;
    if (! userArea)
        return s;
    const auto user = userArea->toFloat();
    // A user area of 1366 x 728 gives 1326 / 1630 = 0.81 and 618 / 860 = 0.72, so a stored 100 %
    // opens at 0.72.
    const float fit = std::max (std::min ((user.getWidth() - kScreenMarginW) / kDesignW,
                                          (user.getHeight() - kScreenMarginH) / kDesignH),
                                (float) kMinScale / 100.0f);
    return std::min (s, fit);
}

CorvaneEditor::~CorvaneEditor()
{
    // The look is a member and dies before the component base, so it is detached first. The panel
    // goes before the asset release, which then runs with no panel left.
    setLookAndFeel (nullptr);
    panel.reset();
    cv::ui::releaseUnusedAssets();
}

void CorvaneEditor::setSizeForScale (float s)
{
    // Nearest, ties to even.
    setSize ((int) std::lrint (kDesignW * s), (int) std::lrint (kDesignH * s));
}

void CorvaneEditor::paint (juce::Graphics& g)
{
    g.fillAll (kBackground);
}

void CorvaneEditor::resized()
{
    if (panel == nullptr)
        return;
    panel->setTransform ({});
    panel->setBounds (0, 0, cv::layout::kDesignWidth, cv::layout::kDesignHeight);
    const float s = (float) getWidth() / kDesignW;
    panel->setTransform (juce::AffineTransform::scale (s));
    look.scale = s;
    // Whole percent absorbs the pixel rounding: 75 % gives a width of 1222, which is 74.97 % and
    // rounds back to 75.
    owner.uiScale = clampedScale ((int) std::lround (100.0f * s));
}

// Draws three diagonals, each a dark line with a light one a unit nearer the corner. At rest the
// alphas are 107 and 48 of 255, during a drag 204 and 92.
void CorvaneEditor::CornerLook::drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging)
{
    const float k = juce::jlimit (0.6f, 1.5f, scale);
    const float a = isMouseDragging ? 0.80f : isMouseOver ? 0.62f : 0.42f;
    const auto dark = juce::Colour (0xFF0D0C0B).withAlpha ((juce::uint8) juce::roundToInt (255.0f * a));
    const float lightAlpha = 0.45f * a;
    const auto light = juce::Colour (0xFFCFC8BC).withAlpha (
        (juce::uint8) (lightAlpha <= 0.0f ? 0 : lightAlpha >= 1.0f ? 255 : juce::roundToInt (255.0f * lightAlpha)));
    const float t1 = std::max (1.2f * k, 1.0f), t2 = std::max (0.8f * k, 0.8f);
    const float W = (float) w, H = (float) h;
    for (const float d : { 3.5f, 6.5f, 9.5f })
    {
        g.setColour (dark);
        g.drawLine (W - d * k, H - 1.6f * k, W - 1.6f * k, H - d * k, t1);
        g.setColour (light);
        g.drawLine (W - (d - 1.0f) * k, H - 1.2f * k, W - 1.2f * k, H - (d - 1.0f) * k, t2);
    }
}

// The processor's editor lives here, with the rest of the editor, so that the core library
// carries no editor code.
juce::AudioProcessorEditor* CorvaneProcessor::createEditor()
{
    return new CorvaneEditor (*this);
}
