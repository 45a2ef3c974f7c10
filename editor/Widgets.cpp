/*
 * Implements the panel's value controls and push keys. ParamWidget holds what knobs, toggles and
 * faders share: a value from 0 to 1 that comes from override hooks, else a parameter, else a
 * getter. Input in the subclasses ends in setNorm, which picks the target in the same order;
 * parameter changes come back through the attachment, which stores the value and repaints. Drags
 * on knobs and faders are bracketed by openGesture and closeGesture, so a host sees each as one
 * edit. Key stands apart, with a pressed state and callbacks but no value.
 */
#include "editor/Widgets.h"

#include "editor/Accessibility.h"
#include "editor/Drawing.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace cv::ui
{

namespace
{

constexpr int kKnobFrames = 61;
constexpr int kMaxSteps = 16;            // a parameter with more steps is handled as continuous
constexpr float kKnobTravel = 200.0f;    // pixels of drag over the whole range
constexpr float kKnobFineTravel = 900.0f; // the same with Shift held
constexpr float kPixelsPerStep = 14.0f;
constexpr float kHorizontalWeight = 0.4f; // a pixel to the right counts as 0.4 pixels up
constexpr float kWheelRange = 0.2f;      // a wheel delta of 1 moves a continuous knob this far
constexpr float kWheelSteps = 6.0f;      // and a stepped knob's accumulator this far
constexpr float kDimmedOpacity = 0.45f;
constexpr float kLampOffset = 0.46f;     // a knob's lamp sits this many knob sizes off-centre
constexpr float kFaderEnd = 21.0f;       // horizontal: the cap's centre at 0 is this far in
constexpr float kFaderTop = 25.0f;       // vertical: the cap's centre at 1 is this far down
constexpr float kFaderGrabH = 13.0f;     // a press further than this from the cap jumps
constexpr float kFaderGrabV = 11.0f;
constexpr float kFaderFine = 4.0f;       // Shift slows a fader down by this much
constexpr float kKeyLensY = 11.6f;
constexpr float kKeyStep = 0.01f;        // an arrow moves a continuous value this far
constexpr float kKeyFineStep = 0.001f;   // the same with Shift held
constexpr float kKeyPage = 0.1f;         // Page Up and Page Down
constexpr int kMaxKeyPositions = 1024;   // a parameter with more steps moves by hundredths
constexpr int kKeyPressShownMs = 140;    // a key pressed from the keyboard shows pressed so long

bool isMenuKey (const juce::KeyPress& key)
{
    return key.getKeyCode() == juce::KeyPress::F10Key && key.getModifiers().isShiftDown();
}

bool plainOrShifted (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    return ! mods.isCtrlDown() && ! mods.isAltDown() && ! mods.isCommandDown();
}

// Equal within float rounding.
bool sameValue (float a, float b)
{
    // 2^-23 of the larger value is one float rounding step: for 0.5 the tolerance is about
    // 0.00000006. FLT_MIN covers values at or next to zero, where a relative limit would vanish.
    const float diff = std::abs (a - b);
    return diff <= FLT_MIN || diff <= std::ldexp (std::max (std::abs (a), std::abs (b)), -23);
}

} // namespace

bool isPopupClick (const juce::ModifierKeys& mods)
{
    // JUCE itself counts Ctrl+click as a popup click on macOS; the second half makes it one on the
    // other systems too.
    return mods.isPopupMenu() || (mods.isCtrlDown() && mods.isAnyMouseButtonDown());
}

//==============================================================================
ParamWidget::ParamWidget()
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus (true);
}

ParamWidget::~ParamWidget()
{
    // A widget destroyed in mid-drag still ends its gesture, so the host isn't left waiting for
    // the end of an edit.
    closeGesture();
}

void ParamWidget::setParam (juce::RangedAudioParameter* newParam)
{
    // The order matters: the gesture has to end on the old attachment before that is dropped, and
    // param must be set before the new attachment's callback can use it. A null parameter leaves
    // the widget without an attachment.
    closeGesture();
    attachment.reset();
    param = newParam;
    if (param != nullptr)
    {
        attachment = std::make_unique<juce::ParameterAttachment> (*param, [this] (float value) {
            // The attachment reports the value in the parameter's own range, while the widgets
            // work with 0 to 1.
            norm = param->convertTo0to1 (value);
            repaint();
            notifyValueChanged (*this);
        });
        // Runs the callback once now, so norm holds the parameter's value before the first paint.
        attachment->sendInitialUpdate();
    }
    repaint();
}

void ParamWidget::setNorm (float v)
{
    v = juce::jlimit (0.0f, 1.0f, v);
    // While hooks are present they take the write, even when they have no set function, and the
    // parameter stays untouched.
    if (overrideHooks != nullptr)
    {
        if (overrideHooks->set)
            overrideHooks->set (v);
        repaint();
        notifyValueChanged (*this);
        show();
        return;
    }
    if (param != nullptr)
    {
        if (attachment == nullptr)
            return;
        // Going to the real range and back snaps to a value the parameter can hold: with three
        // even positions 0.4 becomes 0.5. Comparing the snapped value keeps small drag movements
        // within one position from sending edits.
        const float snapped = param->convertTo0to1 (param->convertFrom0to1 (v));
        if (! sameValue (snapped, param->getValue()))
        {
            const float value = param->convertFrom0to1 (snapped);
            // Inside a drag the value joins the open gesture; a wheel turn or key press has none
            // open and is sent as a complete gesture of its own. The repaint comes from the
            // attachment's callback.
            if (gestureActive)
                attachment->setValueAsPartOfGesture (value);
            else
                attachment->setValueAsCompleteGesture (value);
        }
        show();
        return;
    }
    if (setter)
    {
        setter (v);
        repaint();
        notifyValueChanged (*this);
        show();
    }
}

float ParamWidget::effectiveValue() const
{
    float v = 0.0f;
    // Hooks whose get returns false hold no value of their own, so the reading falls through to
    // the parameter.
    if (overrideHooks != nullptr && overrideHooks->get && overrideHooks->get (v))
        return v;
    if (param != nullptr)
        return norm;
    if (getter)
        return getter (v) ? v : 0.0f;
    return norm;
}

int ParamWidget::stepCount() const
{
    if (param == nullptr)
        return steps;
    const int n = param->getNumSteps();
    // Zero means continuous. JUCE reports a huge number of steps for a parameter without fixed
    // ones, so this also catches those.
    return n > kMaxSteps ? 0 : n;
}

bool ParamWidget::isStepped() const
{
    // At least two steps are required, which lets callers divide by n - 1 after this test.
    const int n = stepCount();
    return n >= 2 && n <= kMaxSteps;
}

int ParamWidget::stepIndex() const
{
    const int n = stepCount();
    // With three steps 0.5 gives index 1. With a count of 0 the upper bound becomes 0 and so does
    // the result.
    return std::clamp ((int) std::lround (effectiveValue() * (float) (n - 1)), 0, std::max (n - 1, 0));
}

bool ParamWidget::hasOverrideValue() const
{
    float v = 0.0f;
    return overrideHooks != nullptr && overrideHooks->get && overrideHooks->get (v);
}

void ParamWidget::mouseEnter (const juce::MouseEvent&)
{
    show();
}

void ParamWidget::mouseExit (const juce::MouseEvent&)
{
    if (onLeave)
        onLeave();
}

void ParamWidget::mouseDoubleClick (const juce::MouseEvent& e)
{
    // A double click that opens the menu must not reset the value as well.
    if (isPopupClick (e.mods) && onPopup)
        return;
    resetValue();
}

std::unique_ptr<juce::AccessibilityHandler> ParamWidget::createAccessibilityHandler()
{
    return valueControlHandler (*this);
}

// Allows far more positions than stepCount: a parameter of 128 steps drags as a continuous one,
// yet an arrow key moves it by exactly one step. Zero makes keyPressed move by fractions.
int ParamWidget::positionsForKeys() const
{
    if (keyPositions)
        return keyPositions();
    if (param == nullptr)
        return steps;
    const int n = param->getNumSteps();
    return n >= 2 && n <= kMaxKeyPositions ? n : 0;
}

bool ParamWidget::keyPressed (const juce::KeyPress& keyPress)
{
    if (isMenuKey (keyPress))
    {
        if (! onPopup)
            return false;
        onPopup (*this);
        return true;
    }
    if (! plainOrShifted (keyPress))
        return false;
    const int code = keyPress.getKeyCode();
    const bool fine = keyPress.getModifiers().isShiftDown();
    const int n = positionsForKeys();
    const float v = effectiveValue();
    // By positions when there are some, else by a fraction of the range.
    const auto move = [this, n, v] (int positions, float fraction) {
        // The current value is rounded to a position before moving: with 128 positions 0.5 is
        // 63.5, rounded to 64, and one up is 65 / 127. Shift makes no difference here, since a
        // position is the smallest move.
        if (n >= 2)
        {
            const int i = (int) std::lround (v * (float) (n - 1)) + positions;
            setNorm ((float) std::clamp (i, 0, n - 1) / (float) (n - 1));
        }
        else
            setNorm (v + (float) positions * fraction);
    };
    // A tenth of the positions, and at least one: 128 positions give 12.7, so 13, and three
    // positions give 1.
    const int page = std::max (1, (int) std::lround ((float) (n - 1) * kKeyPage));
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        move (1, fine ? kKeyFineStep : kKeyStep);
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        move (-1, fine ? kKeyFineStep : kKeyStep);
    else if (code == juce::KeyPress::pageUpKey)
        move (n >= 2 ? page : 1, kKeyPage);
    else if (code == juce::KeyPress::pageDownKey)
        move (n >= 2 ? -page : -1, kKeyPage);
    else if (code == juce::KeyPress::homeKey)
        setNorm (0.0f);
    else if (code == juce::KeyPress::endKey)
        setNorm (1.0f);
    else if (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey)
        resetValue();
    else
        return false;
    return true;
}

void ParamWidget::resetValue()
{
    // With hooks present only the override is cleared; the parameter under it keeps its value. A
    // widget with neither hooks nor a parameter does nothing.
    if (overrideHooks != nullptr)
    {
        if (overrideHooks->clear)
            overrideHooks->clear();
        repaint();
        show();
    }
    else if (param != nullptr)
    {
        // The second press of a double click has already opened a gesture on a knob or fader.
        // Closing it first makes the reset an edit of its own.
        closeGesture();
        setNorm (param->getDefaultValue());
    }
}

void ParamWidget::openGesture()
{
    // An override edit doesn't touch the parameter, so it opens no gesture. The flag keeps each
    // begin matched with one end.
    if (overrideHooks == nullptr && attachment != nullptr && ! gestureActive)
    {
        attachment->beginGesture();
        gestureActive = true;
    }
}

// Can be called when nothing is open, so mouse release, reset, rebinding and destruction all use
// it without checking.
void ParamWidget::closeGesture()
{
    if (gestureActive && attachment != nullptr)
        attachment->endGesture();
    gestureActive = false;
}

bool ParamWidget::popupClick (const juce::MouseEvent& e)
{
    // With no onPopup the result is false and the caller treats the click as a normal press.
    if (! isPopupClick (e.mods) || ! onPopup)
        return false;
    onPopup (*this);
    return true;
}

void ParamWidget::show()
{
    if (onShow)
        onShow (*this);
}

void ParamWidget::paintOverrideLamp (juce::Graphics& g, juce::Point<float> at, const juce::Image& on, const juce::Image& off) const
{
    // The lamp appears only while hooks are present: the unlit image lies underneath, and the lit
    // one covers it when the override holds a value.
    if (overrideHooks == nullptr)
        return;
    drawSprite (g, off, at, 0.9f);
    if (hasOverrideValue())
        drawSprite (g, on, at, 1.0f);
}

//==============================================================================
FilmKnob::FilmKnob (const juce::String& stripName, int knobSize)
    : strip (asset (stripName)), ledOn (asset ("led_on")), ledOff (asset ("led_off")), size (knobSize)
{
}

int FilmKnob::frame() const
{
    const int n = stepCount();
    // A stepped value is rebuilt from its index so the picture rests exactly on a position: index
    // 1 of three is 0.5, frame 30 of 0 to 60.
    const float v = isStepped() ? (float) stepIndex() / (float) (n - 1) : effectiveValue();
    return std::clamp ((int) std::lround ((float) (kKnobFrames - 1) * v), 0, kKnobFrames - 1);
}

void FilmKnob::paint (juce::Graphics& g)
{
    float unused = 0.0f;
    // A getter that returns false has no value to give, and the knob is drawn faded.
    const bool dimmed = param == nullptr && getter && ! getter (unused);
    if (strip.isValid())
    {
        // The strip stacks square frames downwards, so its width is also the frame height and
        // frame f starts at f * w.
        const int w = strip.getWidth(), d = size + 6;
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.setOpacity (dimmed ? kDimmedOpacity : 1.0f);
        g.drawImage (strip, (int) ((float) (getWidth() - d) / 2.0f), (int) ((float) (getHeight() - d) / 2.0f), d, d, 0,
                     frame() * w, w, w);
        g.setOpacity (1.0f);
    }
    // Puts the lamp up and to the right of the centre: a size of 50 moves it 23 pixels each way.
    const float offset = kLampOffset * (float) size;
    paintOverrideLamp (g, { (float) getWidth() / 2.0f + offset, (float) getHeight() / 2.0f - offset }, ledOn, ledOff);
}

void FilmKnob::mouseDown (const juce::MouseEvent& e)
{
    if (popupClick (e))
        return;
    openGesture();
    // The drag is measured from the value at the press, not from the last event, so rounding
    // doesn't build up along the way.
    dragStartValue = effectiveValue();
    dragStartIndex = isStepped() ? stepIndex() : 0;
    show();
}

void FilmKnob::mouseDrag (const juce::MouseEvent& e)
{
    // The press that opened the menu opened no gesture and stored no start value, so its drag must
    // not move the knob.
    if (isPopupClick (e.mods) && onPopup)
        return;
    const auto offset = e.getOffsetFromDragStart();
    // Screen y grows downwards, so moving up counts as positive: 10 right and 20 up make 4 + 20 =
    // 24.
    const float travel = kHorizontalWeight * (float) offset.x - (float) offset.y;
    if (isStepped())
    {
        const int n = stepCount();
        // A travel of 24 is 24 / 14 = 1.7 positions, rounded to 2. The same travel on a continuous
        // knob adds 24 / 200 = 0.12.
        const int i = std::clamp (dragStartIndex + (int) std::lround (travel / kPixelsPerStep), 0, n - 1);
        setNorm ((float) i / (float) (n - 1));
    }
    else
        setNorm (dragStartValue + travel / (e.mods.isShiftDown() ? kKnobFineTravel : kKnobTravel));
}

void FilmKnob::mouseUp (const juce::MouseEvent&)
{
    closeGesture();
}

void FilmKnob::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    if (! isStepped())
    {
        setNorm (effectiveValue() + kWheelRange * wheel.deltaY);
        return;
    }
    // Small deltas add up until they make a step: 0.1 gives 0.6, a second 0.1 gives 1.2 and moves
    // one position. A large delta also moves only one, and the remainder is dropped.
    wheelAccumulator += kWheelSteps * wheel.deltaY;
    if (std::abs (wheelAccumulator) < 1.0f)
        return;
    const int n = stepCount();
    const int i = std::clamp (stepIndex() + (wheelAccumulator > 0.0f ? 1 : -1), 0, n - 1);
    wheelAccumulator = 0.0f;
    setNorm ((float) i / (float) (n - 1));
}

//==============================================================================
Toggle::Toggle (int numPositions)
    : images { asset ("toggle_0"), asset ("toggle_1"), asset ("toggle_2") }, positions (numPositions)
{
}

// The images run from the highest position to the lowest, so the index is reversed: three
// positions map 0, 1, 2 to 2, 1, 0, and two positions skip the middle image. Without steps the
// lowest position is shown.
int Toggle::imageIndex() const
{
    if (! isStepped())
        return 2;
    const int i = stepIndex();
    if (positions == 2)
        return i == 0 ? 2 : 0;
    return std::clamp (2 - i, 0, 2);
}

void Toggle::paint (juce::Graphics& g)
{
    const auto& image = images[imageIndex()];
    if (image.isValid())
        g.drawImage (image, getLocalBounds().toFloat());
}

bool Toggle::keyPressed (const juce::KeyPress& keyPress)
{
    if (keyPress.getKeyCode() != juce::KeyPress::returnKey || ! plainOrShifted (keyPress))
        return ParamWidget::keyPressed (keyPress);
    if (isStepped())
    {
        const int n = stepCount();
        // Return goes round: after the last position it starts again at 0, unlike a click, which
        // stops at the ends. Other keys use the shared handling.
        setNorm ((float) ((stepIndex() + 1) % n) / (float) (n - 1));
    }
    return true;
}

void Toggle::mouseDown (const juce::MouseEvent& e)
{
    // The isStepped test also protects the division by n - 1 below.
    if (popupClick (e) || ! isStepped())
        return;
    const int n = stepCount();
    int i = stepIndex();
    // Two positions flip wherever the click lands; with more, the upper half goes one up and the
    // lower half one down.
    if (positions == 2)
        i = 1 - i;
    else
        i += e.position.y < (float) getHeight() / 2.0f ? 1 : -1;
    i = std::clamp (i, 0, n - 1);
    setNorm ((float) i / (float) (n - 1));
}

//==============================================================================
Fader::Fader (bool isHorizontal, int travel)
    : cap (asset (isHorizontal ? "fader_h" : "fader_v")), ledOn (asset ("led_on")), ledOff (asset ("led_off")),
      horizontal (isHorizontal), length (travel)
{
}

// With a length of 100, a value of 0.25 puts a horizontal cap at x = 46 and a vertical one at y =
// 100, since the vertical fader has its 1 at the top.
juce::Point<float> Fader::capCentre() const
{
    const float v = effectiveValue();
    if (horizontal)
        return { kFaderEnd + v * (float) length, (float) getHeight() / 2.0f };
    return { (float) getWidth() / 2.0f, kFaderTop + (1.0f - v) * (float) length };
}

void Fader::paint (juce::Graphics& g)
{
    drawSprite (g, cap, capCentre(), 1.0f);
    paintOverrideLamp (g, horizontal ? juce::Point<float> { 8.0f, 6.0f } : juce::Point<float> { (float) getWidth() / 2.0f, 5.0f },
                       ledOn, ledOff);
}

void Fader::mouseDown (const juce::MouseEvent& e)
{
    if (popupClick (e))
        return;
    openGesture();
    const auto centre = capCentre();
    const float p = horizontal ? e.position.x : e.position.y;
    const float distance = std::abs (p - (horizontal ? centre.x : centre.y));
    // A press near the cap takes hold of it without a jump. Further away the value is the inverse
    // of capCentre, so the cap comes under the pointer: vertical, length 100, y = 100 gives 0.25.
    if (distance > (horizontal ? kFaderGrabH : kFaderGrabV))
        setNorm (horizontal ? (p - kFaderEnd) / (float) length : ((float) length + kFaderTop - p) / (float) length);
    // Read after a possible jump, so the drag goes on from where the cap now is.
    dragStartValue = effectiveValue();
    show();
}

void Fader::mouseDrag (const juce::MouseEvent& e)
{
    if (isPopupClick (e.mods) && onPopup)
        return;
    const auto offset = e.getOffsetFromDragStart();
    const float d = horizontal ? (float) offset.x : (float) -offset.y;
    const float k = e.mods.isShiftDown() ? kFaderFine : 1.0f;
    // The cap follows the pointer one to one: 10 pixels on a length of 100 add 0.1, or 0.025 with
    // Shift.
    setNorm (dragStartValue + d / (k * (float) length));
}

void Fader::mouseUp (const juce::MouseEvent&)
{
    closeGesture();
}

//==============================================================================
Key::Key() : upImage (asset ("key_up")), downImage (asset ("key_down")), lensImage (asset ("key_lens"))
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus (true);
}

void Key::paint (juce::Graphics& g)
{
    const auto& image = pressed ? downImage : upImage;
    if (image.isValid())
        g.drawImage (image, getLocalBounds().toFloat());
    // lens is the lamp's opacity; at 0 nothing is drawn.
    if (lens > 0.0f)
        drawSprite (g, lensImage, { (float) getWidth() / 2.0f, kKeyLensY }, lens);
}

void Key::mouseDown (const juce::MouseEvent& e)
{
    // A popup click returns before pressed is set, so the key doesn't look pushed while its menu
    // is open.
    if (isPopupClick (e.mods) && onPopup)
    {
        onPopup();
        return;
    }
    pressed = true;
    repaint();
    // The action happens on the way down, after the pressed state is set; releasing the button
    // only changes the look.
    if (onPress)
        onPress();
}

bool Key::keyPressed (const juce::KeyPress& key)
{
    if (isMenuKey (key) && onPopup)
    {
        onPopup();
        return true;
    }
    // Shift+F10 on a key without a menu also ends up here and is passed on as unused.
    if (key.getKeyCode() != juce::KeyPress::returnKey || ! plainOrShifted (key))
        return false;
    press();
    return true;
}

std::unique_ptr<juce::AccessibilityHandler> Key::createAccessibilityHandler()
{
    return keyHandler (*this);
}

// The press for callers without a mouse button: no mouseUp will follow, so a timer releases the
// key. Pressing again before it fires starts the time afresh.
void Key::press()
{
    pressed = true;
    repaint();
    startTimer (kKeyPressShownMs);
    if (onPress)
        onPress();
}

// Shows a key pressed from the keyboard for a moment; a held mouse button keeps it down.
void Key::timerCallback()
{
    // JUCE timers repeat until stopped, so this makes it fire once per press.
    stopTimer();
    if (pressed && ! isMouseButtonDown())
    {
        pressed = false;
        repaint();
    }
}

void Key::mouseUp (const juce::MouseEvent&)
{
    pressed = false;
    repaint();
}

void Key::mouseEnter (const juce::MouseEvent&)
{
    if (onEnter)
        onEnter();
}

void Key::mouseExit (const juce::MouseEvent&)
{
    if (onExit)
        onExit();
}

} // namespace cv::ui
