/*
 * Draws a glowing outline over one component at a time. follow() gets the shape from outlineFor()
 * in the parent's coordinates, fits the ring's own bounds round it and shifts the path into them;
 * paint() then only strokes that stored path. The shape is worked out once per follow(), so a
 * target that moves or resizes needs another call.
 */
#include "editor/FocusRing.h"

#include "editor/Drawing.h"
#include "editor/Layout.h"
#include "editor/Widgets.h"

namespace cv::ui
{

namespace
{

constexpr float kGap = 3.0f;       // between a control's edge and the ring
constexpr float kKnobGap = 6.0f;   // between a knob's rim and the ring
constexpr float kGlowRoom = 6.0f;  // the glow reaches this far beyond the line
constexpr float kCorner = 4.0f;
constexpr float kLine = 1.5f;

} // namespace

FocusRing::FocusRing()
{
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
    setAccessible (false);
    setAlwaysOnTop (true);
    setVisible (false);
}

juce::Path FocusRing::outlineFor (juce::Component& target) const
{
    auto* parent = getParentComponent();
    const auto area = parent != nullptr ? parent->getLocalArea (&target, target.getLocalBounds()).toFloat()
                                        : target.getBounds().toFloat();
    juce::Path p;
    if (auto* knob = dynamic_cast<FilmKnob*> (&target))
    {
        // The component is wider than its knob, so only the centre comes from its bounds: a size
        // of 40 gives r = 26.
        const float r = (float) knob->size / 2.0f + kKnobGap;
        p.addEllipse (juce::Rectangle<float> (2.0f * r, 2.0f * r).withCentre (area.getCentre()));
    }
    else if (dynamic_cast<Toggle*> (&target) != nullptr)
        p.addRoundedRectangle (area.expanded (kGap), kCorner + 2.0f);
    else if (auto* fader = dynamic_cast<Fader*> (&target))
        p.addRoundedRectangle (fader->horizontal ? area.reduced (4.0f, 5.0f) : area.reduced (3.0f, 4.0f), kCorner + 2.0f);
    else if (dynamic_cast<Key*> (&target) != nullptr)
        p.addRoundedRectangle (area.reduced ((float) layout::kKeyMargin).expanded (kGap), kCorner);
    else
        p.addRoundedRectangle (area.expanded (kGap), kCorner);
    return p;
}

void FocusRing::follow (juce::Component* target)
{
    followed = target;
    if (target == nullptr || getParentComponent() == nullptr)
    {
        setVisible (false);
        return;
    }
    outline = outlineFor (*target);
    // Measured while the path is still in the parent's coordinates. The widest stroke, 7, reaches
    // 3.5 beyond the path, so the room of 6 keeps it unclipped.
    const auto box = outline.getBounds().expanded (kGlowRoom).getSmallestIntegerContainer();
    // An outline starting at x = 100 gives a box starting at 94, and the path moves to x = 6.
    outline.applyTransform (juce::AffineTransform::translation ((float) -box.getX(), (float) -box.getY()));
    setBounds (box);
    setVisible (true);
    // False: the ring comes forward without taking the keyboard focus from the target.
    toFront (false);
    repaint();
}

// Three strokes, widest and faintest first: the glow of a lamp behind frosted glass, then the
// lit line itself.
void FocusRing::paint (juce::Graphics& g)
{
    const struct
    {
        float width, alpha;
    } strokes[] = { { 7.0f, 0.10f }, { 4.0f, 0.22f }, { kLine, 0.95f } };
    for (const auto& s : strokes)
    {
        g.setColour (ink::orange.withAlpha (s.alpha));
        g.strokePath (outline, juce::PathStrokeType (s.width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

} // namespace cv::ui
