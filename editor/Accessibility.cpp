/*
 * Adapts the panel's controls, keys, step cells and displays to JUCE's accessibility handlers, one
 * private handler or value class for each kind, handed out through the factory functions at the
 * end. The handlers store no values of their own: a query reads the widget, the pattern or a
 * callback at that moment, and an action goes back through the widget's own input path. Since they
 * hold references, the component must outlive its handler. Roles and the list of actions are
 * settled once, in the constructor, while checked states and values are worked out again for each
 * query.
 */
#include "editor/Accessibility.h"

#include "editor/StepGrid.h"
#include "editor/Widgets.h"
#include "plugin/PluginProcessor.h"

namespace cv::ui
{

namespace
{

using Action = juce::AccessibilityActionType;

// A value control's value: normalised, read as the panel's text.
class ControlValue : public juce::AccessibilityValueInterface
{
public:
    explicit ControlValue (ParamWidget& w) : widget (w) {}

    // A control can be edited if it has any one of a parameter, a setter or override hooks; only a
    // widget with none of them is a pure readout.
    bool isReadOnly() const override
    {
        return widget.param == nullptr && ! widget.setter && widget.overrideHooks == nullptr;
    }
    double getCurrentValue() const override { return widget.effectiveValue(); }
    juce::String getCurrentValueAsString() const override
    {
        // Without a text callback the normalised value itself is read, to two decimals.
        return widget.valueText ? widget.valueText() : juce::String (widget.effectiveValue(), 2);
    }
    void setValue (double v) override { widget.setNorm ((float) v); }
    void setValueAsString (const juce::String& text) override
    {
        // A parameter parses the text in its own units and returns a normalised value. Without one
        // the text must already be a normalised number, and text that doesn't start with a number
        // counts as 0.
        setValue (widget.param != nullptr ? (double) widget.param->getValueForText (text) : text.getDoubleValue());
    }
    AccessibleValueRange getRange() const override
    {
        // The interval is the step a reader moves by: three positions give 1 / (3 - 1) = 0.5, so
        // the stops are 0, 0.5 and 1. Fewer than two positions means a continuous control, moved
        // by a hundredth; the test also keeps the divisor from being zero.
        const int n = widget.positionsForKeys();
        return { { 0.0, 1.0 }, n >= 2 ? 1.0 / (double) (n - 1) : 0.01 };
    }

private:
    ParamWidget& widget;
};

// A free function because the role and the actions need it before the handler's base class exists.
// The role is not revisited, so a lever must have its number of positions before its handler is
// made.
bool isTwoWayLever (const ParamWidget& w)
{
    const auto* lever = dynamic_cast<const Toggle*> (&w);
    return lever != nullptr && lever->positions == 2;
}

class ControlHandler : public juce::AccessibilityHandler
{
public:
    explicit ControlHandler (ParamWidget& w)
        : juce::AccessibilityHandler (w, isTwoWayLever (w) ? juce::AccessibilityRole::toggleButton : juce::AccessibilityRole::slider,
                                      actionsFor (w), Interfaces { std::make_unique<ControlValue> (w) }),
          widget (w)
    {
    }

    juce::AccessibleState getCurrentState() const override
    {
        auto state = juce::AccessibilityHandler::getCurrentState();
        if (isTwoWayLever (widget))
        {
            // The states are values, so each with... call returns a new one that has to be
            // assigned. Step 0 is off and step 1 is on.
            state = state.withCheckable();
            if (widget.isStepped() && widget.stepIndex() > 0)
                state = state.withChecked();
        }
        return state;
    }

private:
    static juce::AccessibilityActions actionsFor (ParamWidget& w)
    {
        // Static, since it runs while the base class is still being constructed and may touch only
        // the widget.
        juce::AccessibilityActions actions;
        if (isTwoWayLever (w))
        {
            // The flip is sent as a Return key press, so a reader and the keyboard share one path
            // through the widget. Press and toggle both do it, as readers differ in which they
            // send.
            const auto flip = [&w] { w.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)); };
            actions.addAction (Action::press, flip).addAction (Action::toggle, flip);
        }
        // The menu action is offered on every control, and the callback is tested when the action
        // runs, so it may be assigned after the handler was made.
        actions.addAction (Action::showMenu, [&w] {
            if (w.onPopup)
                w.onPopup (w);
        });
        return actions;
    }

    ParamWidget& widget;
};

// A key counts as a toggle if it has an isOn callback. That is tested here in the constructor, so
// isOn has to be set before the handler is created for the role to be right.
class KeyAccessibility : public juce::AccessibilityHandler
{
public:
    explicit KeyAccessibility (Key& k)
        : juce::AccessibilityHandler (k, k.isOn ? juce::AccessibilityRole::toggleButton : juce::AccessibilityRole::button,
                                      actionsFor (k)),
          key (k)
    {
    }

    juce::AccessibleState getCurrentState() const override
    {
        auto state = juce::AccessibilityHandler::getCurrentState();
        if (key.isOn)
        {
            state = state.withCheckable();
            if (key.isOn())
                state = state.withChecked();
        }
        return state;
    }

private:
    static juce::AccessibilityActions actionsFor (Key& k)
    {
        juce::AccessibilityActions actions;
        actions.addAction (Action::press, [&k] { k.press(); });
        if (k.isOn)
            actions.addAction (Action::toggle, [&k] { k.press(); });
        // Unlike the value controls, a key lists a menu only if its callback exists at
        // construction; one assigned later is not offered by this handler.
        if (k.onPopup)
            actions.addAction (Action::showMenu, [&k] { k.onPopup(); });
        return actions;
    }

    Key& key;
};

class StepAccessibility : public juce::AccessibilityHandler
{
public:
    explicit StepAccessibility (StepCell& c)
        : juce::AccessibilityHandler (c, juce::AccessibilityRole::toggleButton, actionsFor (c)), cell (c)
    {
    }

    juce::String getTitle() const override
    {
        // Steps and tracks are counted from 0 inside and from 1 for the listener: step 0 of track
        // 3 reads "Step 1 of track 4".
        return "Step " + juce::String (cell.step() + 1) + " of track " + juce::String (cell.track() + 1);
    }

    // What the step's lamps and keys show beyond on or off.
    juce::String getDescription() const override
    {
        const auto& proc = cell.grid.processor;
        const auto& s = proc.pattern.tracks[cell.track()].steps[cell.step()];
        juce::StringArray parts;
        if (cell.grid.isSelected && cell.grid.isSelected (cell.track(), cell.step()))
            parts.add ("selected for locks");
        // Each set bit of the mask is one lock, so 0b1011 reads "3 locks". A step that is off
        // doesn't mention the locks it holds.
        if (const int locks = juce::countNumberOfBits (s.lockMask.load()); s.on.load() && locks > 0)
            parts.add (juce::String (locks) + (locks == 1 ? " lock" : " locks"));
        // lastStep is an index, not a length, hence the strict comparison: the last step itself is
        // still inside.
        if (cell.step() > StepGrid::lastStep (proc, cell.track()))
            parts.add ("beyond the pattern's length");
        // Empty when none of the notes applies.
        return parts.joinIntoString (", ");
    }

    juce::AccessibleState getCurrentState() const override
    {
        auto state = juce::AccessibilityHandler::getCurrentState().withCheckable();
        const auto& s = cell.grid.processor.pattern.tracks[cell.track()].steps[cell.step()];
        return s.on.load() ? state.withChecked() : state;
    }

private:
    static juce::AccessibilityActions actionsFor (StepCell& c)
    {
        // The flag tells the grid's key callback whether a menu or a plain press was asked for.
        // The callback is looked up on each press, and nothing happens while it is unset.
        const auto press = [&c] (bool popup) {
            if (c.grid.onKey)
                c.grid.onKey (c.track(), c.step(), popup, false);
        };
        juce::AccessibilityActions actions;
        actions.addAction (Action::press, [press] { press (false); })
            .addAction (Action::toggle, [press] { press (false); })
            .addAction (Action::showMenu, [press] { press (true); });
        return actions;
    }

    StepCell& cell;
};

// Asks its function for the text at each query, so it can't go stale; an empty function reads as
// an empty string. The setter does nothing because the value is read-only.
class ShownText : public juce::AccessibilityTextValueInterface
{
public:
    explicit ShownText (std::function<juce::String()> f) : text (std::move (f)) {}
    bool isReadOnly() const override { return true; }
    juce::String getCurrentValueAsString() const override { return text ? text() : juce::String(); }
    void setValueAsString (const juce::String&) override {}

private:
    std::function<juce::String()> text;
};

// Adds only the actions that have a function, so that a reader isn't offered one that does
// nothing.
juce::AccessibilityActions displayActions (std::function<void()> press, std::function<void()> menu)
{
    juce::AccessibilityActions actions;
    if (press)
        actions.addAction (Action::press, press);
    if (menu)
        actions.addAction (Action::showMenu, menu);
    return actions;
}

} // namespace

std::unique_ptr<juce::AccessibilityHandler> valueControlHandler (ParamWidget& w)
{
    return std::make_unique<ControlHandler> (w);
}

std::unique_ptr<juce::AccessibilityHandler> keyHandler (Key& k)
{
    return std::make_unique<KeyAccessibility> (k);
}

std::unique_ptr<juce::AccessibilityHandler> stepHandler (StepCell& cell)
{
    return std::make_unique<StepAccessibility> (cell);
}

std::unique_ptr<juce::AccessibilityHandler> displayHandler (juce::Component& c, juce::AccessibilityRole role,
                                                            std::function<juce::String()> text,
                                                            std::function<void()> press, std::function<void()> menu)
{
    // The three functions live as long as the handler, so whatever they capture must do so too.
    return std::make_unique<juce::AccessibilityHandler> (
        c, role, displayActions (std::move (press), std::move (menu)),
        juce::AccessibilityHandler::Interfaces { std::make_unique<ShownText> (std::move (text)) });
}

void notifyValueChanged (juce::Component& c)
{
    if (auto* handler = c.getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

} // namespace cv::ui
