#pragma once

// The keyboard focus ring: a thin line in the lamps' orange with a soft glow, drawn over the
// panel around the control that has the keyboard focus, shaped to it (round about a knob, a
// key's face, a lever, a fader's slot, a display's glass). It never takes the mouse.

#include <juce_gui_basics/juce_gui_basics.h>

namespace cv::ui
{

class FocusRing : public juce::Component
{
public:
    FocusRing();

    // Rings `target`, a component inside the ring's parent; hides for null.
    void follow (juce::Component* target);
    juce::Component* target() const { return followed.getComponent(); }

    // The outline around a target, in the coordinates of the ring's parent.
    juce::Path outlineFor (juce::Component& target) const;

    void paint (juce::Graphics& g) override;

private:
    juce::Component::SafePointer<juce::Component> followed;
    juce::Path outline; // in the ring's own coordinates

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FocusRing)
};

} // namespace cv::ui
