/*
 * Drives a component as a windowing system would: it is put on the desktop, then mouse and key
 * events go to its peer. Each mouse gesture is built from send(), which maps the position,
 * advances the event clock and passes the buttons held. The component must be on screen before any
 * input, or the test records a failure.
 */
#include "GuiHelpers.h"

namespace cv::test
{

bool haveDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

OnScreen::OnScreen (juce::Component& c) : component (c)
{
    component.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    component.setVisible (true);
    pump (50);
}

OnScreen::~OnScreen()
{
    component.removeFromDesktop();
    pump (10);
}

Mouse::Mouse (juce::Component& t) : target (t), clock (juce::Time::currentTimeMillis())
{
}

void Mouse::send (juce::Point<float> at, juce::ModifierKeys mods)
{
    auto* peer = target.getPeer();
    // ASSERT_NE returns from send() alone, so a gesture carries on with its next event after the
    // failure.
    ASSERT_NE (peer, nullptr) << "the component is not on screen";
    const auto inPeer = peer->globalToLocal (target.localPointToGlobal (at));
    clock += 16;
    // A window takes the keyboard's modifiers from this, as the system's events set it.
    juce::ModifierKeys::currentModifiers = mods;
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer, mods,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, clock);
}

void Mouse::move (juce::Point<float> at)
{
    send (at, {});
}

void Mouse::down (juce::Point<float> at, juce::ModifierKeys extra)
{
    // The pointer arrives with no button held, so the next event, with the left flag added, counts
    // as a press.
    send (at, extra);
    send (at, extra.withFlags (juce::ModifierKeys::leftButtonModifier));
}

void Mouse::drag (juce::Point<float> to, juce::ModifierKeys extra)
{
    send (to, extra.withFlags (juce::ModifierKeys::leftButtonModifier));
}

void Mouse::up (juce::Point<float> at, juce::ModifierKeys extra)
{
    // Leaving the left flag out is what releases the button.
    send (at, extra);
}

void Mouse::click (juce::Point<float> at, juce::ModifierKeys extra)
{
    pause();
    down (at, extra);
    up (at, extra);
}

void Mouse::rightClick (juce::Point<float> at)
{
    pause();
    send (at, {});
    send (at, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
    send (at, {});
}

void Mouse::doubleClick (juce::Point<float> at)
{
    pause();
    // After the pause the presses fall at 1032 and 1080 ms, 48 ms apart, close enough to pair up.
    down (at);
    up (at);
    down (at);
    up (at);
}

void Mouse::wheel (juce::Point<float> at, float deltaY)
{
    auto* peer = target.getPeer();
    ASSERT_NE (peer, nullptr) << "the component is not on screen";
    move (at);
    juce::MouseWheelDetails details;
    details.deltaX = 0.0f;
    details.deltaY = deltaY;
    details.isReversed = false;
    details.isSmooth = false;
    details.isInertial = false;
    clock += 16;
    peer->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse,
                            peer->globalToLocal (target.localPointToGlobal (at)), clock, details);
}

void Mouse::dragBy (juce::Point<float> from, juce::Point<float> offset, int steps, juce::ModifierKeys extra)
{
    pause();
    down (from, extra);
    // Counting from 1 makes the last move land on the full offset: 4 steps over 40 pixels stop at
    // 10, 20, 30 and 40.
    for (int i = 1; i <= steps; ++i)
        drag (from + offset * ((float) i / (float) steps), extra);
    up (from + offset, extra);
}

bool Keyboard::press (const juce::KeyPress& key)
{
    auto* peer = target.getPeer();
    if (peer == nullptr)
    {
        ADD_FAILURE() << "the component is not on screen";
        return false;
    }
    juce::ModifierKeys::currentModifiers = key.getModifiers();
    const bool used = peer->handleKeyPress (key);
    // Cleared so that a Shift from this key doesn't leak into later input.
    juce::ModifierKeys::currentModifiers = {};
    return used;
}

bool Keyboard::tab (int times, bool backwards)
{
    bool used = true;
    const juce::ModifierKeys mods (backwards ? juce::ModifierKeys::shiftModifier : 0);
    // press() stands first: after an unused key, `used && press (...)` would skip the remaining
    // presses.
    for (int i = 0; i < times; ++i)
        used = press (juce::KeyPress::tabKey, mods) && used;
    return used;
}

} // namespace cv::test
