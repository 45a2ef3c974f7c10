// The panel without a mouse: Tab and Shift+Tab walk the controls in the order of focusOrder()
// (screen readers walk it too), the focus ring shows which control the keys reach, and the
// standalone app hands the panel the keys when its window opens.
#include "editor/Panel.h"

#include "editor/Layout.h"
#include "plugin/PluginProcessor.h"

namespace cv::ui
{

namespace
{

// The panel's stops in Tab order, for JUCE's own focus moves and for screen readers; the grid
// hands the focus to the key at its cursor.
class StopTraverser : public juce::ComponentTraverser
{
public:
    explicit StopTraverser (Panel& p) : panel (p) {}

    juce::Component* getDefaultComponent (juce::Component* parent) override
    {
        if (parent == &panel.grid)
            return &panel.grid.cursorCell();
        if (parent == &panel && ! panel.focusStops.empty())
            return panel.focusStops.front();
        return nullptr;
    }

    juce::Component* getNextComponent (juce::Component* current) override { return neighbour (current, 1); }
    juce::Component* getPreviousComponent (juce::Component* current) override { return neighbour (current, -1); }

    std::vector<juce::Component*> getAllComponents (juce::Component* parent) override
    {
        return parent == &panel ? panel.focusStops : std::vector<juce::Component*>();
    }

private:
    juce::Component* neighbour (juce::Component* current, int direction)
    {
        const int i = panel.stopIndexOf (current) + direction;
        return i >= 0 && i < (int) panel.focusStops.size() && panel.stopIndexOf (current) >= 0
                   ? panel.focusStops[(size_t) i]
                   : nullptr;
    }

    Panel& panel;
};

bool plain (const juce::ModifierKeys& mods)
{
    return ! mods.isCtrlDown() && ! mods.isAltDown() && ! mods.isCommandDown();
}

} // namespace

void Panel::setUpKeyboard()
{
    for (auto* w : { &presetWindow, &helpWindow, &shapeWindow, &destWindow })
        w->setWantsKeyboardFocus (true);
    for (const auto& stop : focusOrder())
    {
        juce::Component* c = nullptr;
        switch (stop.kind)
        {
            case FocusStop::Kind::key: c = keyFor (stop.name); break;
            case FocusStop::Kind::widget: c = widget (stop.name); break;
            case FocusStop::Kind::screen: c = &screen; break;
            case FocusStop::Kind::grid: c = &grid; break;
            case FocusStop::Kind::row: c = rows[std::clamp (stop.index, 0, kNumTracks - 1)].get(); break;
            case FocusStop::Kind::window:
                c = stop.name == "preset" ? &presetWindow : stop.name == "help" ? &helpWindow
                                                          : stop.name == "shape" ? &shapeWindow
                                                                                 : &destWindow;
                break;
        }
        jassert (c != nullptr);
        if (c != nullptr)
            focusStops.push_back (c);
    }

    grid.onKey = [this] (int track, int step, bool popup, bool shift) { stepPressed (track, step, popup, shift); };

    // Every component that can hold the focus tells the watch of its keys first.
    watchedForKeys = focusStops;
    for (auto& row : grid.cells)
        for (auto& cell : row)
            watchedForKeys.push_back (cell.get());
    watchedForKeys.push_back (this);
    for (auto* c : watchedForKeys)
        c->addKeyListener (&keyboardWatch);
    addMouseListener (&keyboardWatch, true);
    juce::Desktop::getInstance().addFocusChangeListener (&keyboardWatch);

    addChildComponent (focusRing);
    setWantsKeyboardFocus (true);
    // First among its window's components, so that the window hands the panel the keys.
    setExplicitFocusOrder (1);
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
}

void Panel::tearDownKeyboard()
{
    juce::Desktop::getInstance().removeFocusChangeListener (&keyboardWatch);
    removeMouseListener (&keyboardWatch);
    for (auto* c : watchedForKeys)
        c->removeKeyListener (&keyboardWatch);
    watchedForKeys.clear();
    if (auto* window = windowWatched.getComponent())
        window->removeKeyListener (&keyboardWatch);
    windowWatched = nullptr;
}

bool Panel::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::escapeKey && plain (key.getModifiers()) && cancelExport())
        return true;
    if (key.getKeyCode() != juce::KeyPress::tabKey || ! plain (key.getModifiers()))
        return false;
    keyboardMode = true;
    moveFocus (key.getModifiers().isShiftDown() ? -1 : 1);
    return true;
}

void Panel::moveFocus (int direction)
{
    const int n = (int) focusStops.size();
    if (n == 0)
        return;
    const int i = stopIndexOf (getCurrentlyFocusedComponent());
    const int next = i < 0 ? (direction > 0 ? 0 : n - 1) : (i + direction + n) % n;
    if (auto* target = focusTargetOf (focusStops[(size_t) next]); target != nullptr && target->isShowing())
        target->grabKeyboardFocus();
    placeFocusRing();
}

int Panel::stopIndexOf (const juce::Component* c) const
{
    for (; c != nullptr && c != this; c = c->getParentComponent())
        for (size_t i = 0; i < focusStops.size(); ++i)
            if (focusStops[i] == c)
                return (int) i;
    return -1;
}

juce::Component* Panel::focusTargetOf (juce::Component* stop)
{
    return stop == &grid ? &grid.cursorCell() : stop;
}

void Panel::placeFocusRing()
{
    auto* focused = getCurrentlyFocusedComponent();
    const bool ringed = keyboardMode && focused != nullptr && focused != this && stopIndexOf (focused) >= 0;
    focusRing.follow (ringed ? focused : nullptr);
}

bool Panel::showFocusRingOn (const juce::String& name)
{
    const auto order = focusOrder();
    for (size_t i = 0; i < order.size() && i < focusStops.size(); ++i)
        if (name == juce::String (stopName (order[i])))
        {
            keyboardMode = true;
            focusRing.follow (focusTargetOf (focusStops[i]));
            return true;
        }
    return false;
}

std::unique_ptr<juce::ComponentTraverser> Panel::createKeyboardFocusTraverser()
{
    return std::make_unique<StopTraverser> (*this);
}

std::unique_ptr<juce::ComponentTraverser> Panel::createFocusTraverser()
{
    return std::make_unique<StopTraverser> (*this);
}

// The window the panel is in, whose keys the watch hears too: a window can hold the keys itself
// (the standalone app's window takes them whenever it gains them), and a plug-in window may
// hold them with nothing focused at all.
void Panel::parentHierarchyChanged()
{
    auto* top = getTopLevelComponent();
    if (top == windowWatched.getComponent())
        return;
    if (auto* old = windowWatched.getComponent())
        old->removeKeyListener (&keyboardWatch);
    windowWatched = top != this ? top : nullptr;
    if (auto* now = windowWatched.getComponent())
        now->addKeyListener (&keyboardWatch);
}

//==============================================================================
// Every key press on the panel's components notes that the keyboard is in use. A Tab that
// reaches the window while no control has the keys (the window itself holds them, or nothing
// does) starts the panel's order: the first control, or the last for Shift+Tab.
bool Panel::KeyboardWatch::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    // Escape stops a running export wherever the keyboard focus is.
    if (key.getKeyCode() == juce::KeyPress::escapeKey && plain (key.getModifiers()) && panel.cancelExport())
        return true;
    panel.keyboardMode = true;
    auto* focused = getCurrentlyFocusedComponent();
    if (origin != nullptr && origin == panel.windowWatched.getComponent() && (focused == nullptr || focused == origin)
        && key.getKeyCode() == juce::KeyPress::tabKey && plain (key.getModifiers()))
    {
        panel.moveFocus (key.getModifiers().isShiftDown() ? -1 : 1);
        return true;
    }
    panel.placeFocusRing();
    return false;
}

void Panel::KeyboardWatch::mouseDown (const juce::MouseEvent&)
{
    panel.keyboardMode = false;
    panel.placeFocusRing();
}

void Panel::KeyboardWatch::globalFocusChanged (juce::Component*)
{

    panel.placeFocusRing();
}

} // namespace cv::ui
