/*
 * Draws one page of step keys and turns mouse and keyboard input into track and step numbers for
 * the owner's callbacks; it reads the pattern but doesn't edit it. The mouse is handled by the
 * grid as a whole, while invisible StepCell children hold the keyboard focus and send arrow keys
 * back to the grid's moveCursor. Both sides share the cursor position and the processor's page,
 * from which column numbers become step numbers. Painting first resamples the images for the
 * current pixel scale, since the later drawing and centring divide by that scale.
 */
#include "editor/StepGrid.h"

#include "editor/Accessibility.h"
#include "editor/Drawing.h"
#include "editor/Layout.h"
#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace cv::ui
{

namespace
{

// Distance from the top of a key's image to the centre of its lamp.
constexpr float kLensY = 11.6f;
constexpr float kSelectedDim = 0.15f; // a selected step's lamp in the dark half of the blink
constexpr float kPlayingOff = 0.22f;  // the playing step when it has no hit
constexpr float kHitLamp = 0.55f;
constexpr float kLockLedOpacity = 0.85f;
// Black at alpha 0x8C, 140 of 255 or about 55%, so the covered keys still show through.
const juce::Colour kBeyondLength { 0x8C000000 };

} // namespace

// Clicks pass through to the grid, whose handlers work from the position, and a click doesn't move
// the focus here either. The focus comes by keyboard or by a direct grab.
StepCell::StepCell (StepGrid& owner, int r, int c) : grid (owner), row (r), column (c)
{
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (false);
}

// The same cell stands for another step once the page turns: column 3 is step 3 on page 0 and step
// 19 on page 1. Ask again instead of keeping the result.
int StepCell::step() const
{
    return grid.firstShownStep() + column;
}

bool StepCell::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Combinations with Ctrl, Alt or Command are left for others to handle. Shift passes because
    // it changes the meaning of Return and is needed for F10.
    if (mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown())
        return false;
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::leftKey)
        grid.moveCursor (0, -1);
    else if (code == juce::KeyPress::rightKey)
        grid.moveCursor (0, 1);
    else if (code == juce::KeyPress::upKey)
        grid.moveCursor (-1, 0);
    else if (code == juce::KeyPress::downKey)
        grid.moveCursor (1, 0);
    else if (code == juce::KeyPress::returnKey || (code == juce::KeyPress::F10Key && mods.isShiftDown()))
    {
        // The popup flag is set for F10 only and the Shift flag for Shift+Return only, so the two
        // are never both true. The key counts as used even with no handler set.
        if (grid.onKey)
            grid.onKey (track(), step(), code == juce::KeyPress::F10Key, code == juce::KeyPress::returnKey && mods.isShiftDown());
    }
    else
        return false;
    return true;
}

// The focus can also arrive without moveCursor, for instance by Tab, so the cell writes its place
// into the grid and the next arrow starts from here.
void StepCell::focusGained (FocusChangeType)
{
    grid.cursorRow = row;
    grid.cursorColumn = column;
}

std::unique_ptr<juce::AccessibilityHandler> StepCell::createAccessibilityHandler()
{
    return stepHandler (*this);
}

std::unique_ptr<juce::AccessibilityHandler> StepGrid::createAccessibilityHandler()
{
    // The text is built when asked for, so it follows the page: page 1 reads "Steps 17 to 32 of
    // 64".
    return displayHandler (*this, juce::AccessibilityRole::list, [this] {
        const int first = firstShownStep();
        return "Steps " + juce::String (first + 1) + " to " + juce::String (first + layout::kStepColumns) + " of "
               + juce::String (kNumSteps);
    });
}

StepGrid::StepGrid (CorvaneProcessor& p)
    : processor (p), upImage (asset ("step_up")), downImage (asset ("step_down")), lensImage (asset ("step_lens")),
      lockLed (asset ("led_on"))
{
    // Its keys are its own group for screen readers.
    setFocusContainerType (FocusContainerType::focusContainer);
    setTitle ("Steps");
    for (int r = 0; r < layout::kStepRows; ++r)
        for (int c = 0; c < layout::kStepColumns; ++c)
        {
            auto& cell = cells[r][c];
            cell = std::make_unique<StepCell> (*this, r, c);
            const auto f = layout::stepFace (r, c);
            // The layout gives the face in the coordinates that also place the grid, so the grid's
            // origin is taken off to get a position inside it.
            cell->setBounds (f.x - layout::kStepGrid.x, f.y - layout::kStepGrid.y, f.w, f.h);
            addAndMakeVisible (*cell);
        }
}

void StepGrid::moveCursor (int dRow, int dColumn)
{
    using namespace layout;
    const int row = std::clamp (cursorRow + dRow, 0, kStepRows - 1);
    // Columns move by absolute step, which is what turns pages: column 15 of page 0 plus 1 is step
    // 16, so page 1, column 0. Step 63 plus 1 is held at 63. Rows simply stop at the top and
    // bottom.
    const int step = std::clamp (firstShownStep() + cursorColumn + dColumn, 0, kNumSteps - 1);
    const int page = step / kStepColumns;
    if (page != processor.page.load())
    {
        // The page is stored before the focus moves, so the newly focused cell's step() already
        // counts from the new page.
        processor.page = page;
        repaint();
    }
    cursorRow = row;
    cursorColumn = step % kStepColumns;
    cells[cursorRow][cursorColumn]->grabKeyboardFocus();
}

bool StepGrid::keyAt (juce::Point<float> p, int& row, int& column)
{
    using namespace layout;
    const int x = (int) std::floor (p.x), y = (int) std::floor (p.y);
    // Checked before dividing, because integer division rounds towards zero and a point just left
    // of or above the grid would otherwise land in column or row 0.
    if (x < 0 || y < 0)
        return false;
    column = x / kStepPitchX;
    row = y / kStepPitchY;
    // The offset inside the key's pitch cell tells a face from the gap around it. The outputs may
    // already be written when the result is false, so use them only on true.
    const int fx = x - column * kStepPitchX, fy = y - row * kStepPitchY;
    return column < kStepColumns && row < kStepRows && fx >= kStepFaceInset && fx < kStepImageW - kStepFaceInset
           && fy >= kStepFaceInset && fy < kStepImageH - kStepFaceInset;
}

int StepGrid::lastStep (const CorvaneProcessor& p, int track)
{
    // The normalised length spans 63 intervals: 15/63 gives index 15, a pattern of 16 steps.
    return std::clamp ((int) std::lround (63.0f * p.trackParams[track][tp::seqLen]->getValue()), 0, kNumSteps - 1);
}

int StepGrid::firstShownStep() const
{
    // The clamp to pages 0 to 3 keeps first + column within the 64 steps that paint indexes.
    return layout::kStepColumns * std::clamp ((int) processor.page.load(), 0, 3);
}

// The order of the tests is the priority: selection hides the playing step and the hit, and the
// playing step hides the plain hit level.
float StepGrid::lampLevel (int track, int step) const
{
    const bool on = processor.pattern.tracks[track].steps[step].on.load();
    if (isSelected && isSelected (track, step))
        return blinkOn ? 1.0f : kSelectedDim;
    if (step == processor.engine.reports[track].currentStep.load())
        return on ? 1.0f : kPlayingOff;
    return on ? kHitLamp : 0.0f;
}

void StepGrid::prepareImages (float k)
{
    // preparedScale starts at 0, so the first paint gets past this test; later ones do so only
    // when the scale has changed, as on a move to another display.
    if (k == preparedScale)
        return;
    preparedScale = k;
    const auto shown = [k] (const juce::Image& image) {
        if (! image.isValid())
            return juce::Image();
        // The sources are double size, hence k / 2: at scale 1.5 a 100-pixel image becomes 75. The
        // lower limit of 1 avoids an empty size at small scales.
        return image.rescaled (std::max (1, juce::roundToInt ((float) image.getWidth() * k / 2.0f)),
                               std::max (1, juce::roundToInt ((float) image.getHeight() * k / 2.0f)),
                               juce::Graphics::highResamplingQuality);
    };
    shownUp = shown (upImage);
    shownDown = shown (downImage);
    shownLens = shown (lensImage);
    shownLed = shown (lockLed);
}

// Draws a prepared image with its top-left corner at (x, y), moved to the nearest whole pixel.
void StepGrid::drawAt (juce::Graphics& g, const juce::Image& image, float x, float y, float opacity) const
{
    if (! image.isValid() || opacity <= 0.0f)
        return;
    const float k = preparedScale;
    g.setOpacity (std::min (opacity, 1.0f));
    // Scaling by 1 / k cancels the display's scale, so image pixels match screen pixels and
    // nothing is resampled. The position is rounded in screen pixels: x = 57 at scale 1.5 is 85.5,
    // drawn at 86.
    g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / k)
                                       .translated (std::round (x * k) / k, std::round (y * k) / k));
    g.setOpacity (1.0f);
}

void StepGrid::paint (juce::Graphics& g)
{
    using namespace layout;
    // Must come before halfSize is used, which needs both the resampled images and a preparedScale
    // other than 0.
    prepareImages (g.getInternalContext().getPhysicalPixelScaleFactor());
    const int first = firstShownStep();
    const auto halfSize = [this] (const juce::Image& image) {
        // Half the size in layout units: 60 pixels at scale 1.5 are 40 units wide, so the half is
        // 20.
        return juce::Point<float> ((float) image.getWidth(), (float) image.getHeight()) / (2.0f * preparedScale);
    };
    for (int r = 0; r < kStepRows; ++r)
    {
        const int last = lastStep (processor, r);
        const auto& steps = processor.pattern.tracks[r].steps;
        for (int k = 0; k < kStepColumns; ++k)
        {
            const int s = first + k;
            const float x = (float) (kStepPitchX * k), y = (float) (kStepPitchY * r);
            drawAt (g, r == pressedRow && k == pressedCol ? shownDown : shownUp, x, y, 1.0f);
            // The lamps are centred on their places (drawSprite's rule, to the nearest pixel).
            const auto lens = juce::Point<float> (x + kStepImageW / 2.0f, y + kLensY) - halfSize (shownLens);
            drawAt (g, shownLens, lens.x, lens.y, lampLevel (r, s));
            // Locks held by a step that is switched off don't light the LED.
            if (steps[s].on.load() && steps[s].lockMask.load() != 0)
            {
                const auto led = juce::Point<float> (x + 44.0f, y + 40.0f) - halfSize (shownLed);
                drawAt (g, shownLed, led.x, led.y, kLockLedOpacity);
            }
            // last is itself an index inside the pattern, so the cover starts one step after it.
            // It is drawn last to darken the key and its lamps together.
            if (s > last)
            {
                g.setColour (kBeyondLength);
                g.fillRoundedRectangle (x + 6.0f, y + 6.0f, 44.0f, 40.0f, 3.0f);
            }
        }
    }
}

void StepGrid::mouseDown (const juce::MouseEvent& e)
{
    int row = 0, column = 0;
    if (! keyAt (e.position, row, column))
        return;
    // The pressed key and the cursor are set before onClick runs, so the callback sees the grid in
    // its new state.
    pressedRow = row;
    pressedCol = column;
    cursorRow = row;
    cursorColumn = column;
    repaint();
    if (onClick)
        onClick (row, firstShownStep() + column, e);
}

void StepGrid::mouseDrag (const juce::MouseEvent& e)
{
    int row = 0, column = 0;
    // A drag stays in the row it began in and reports a key once on entering it. After a press in
    // a gap pressedRow is -1, which no row equals, so the drag does nothing.
    if (! keyAt (e.position, row, column) || row != pressedRow || column == pressedCol)
        return;
    pressedCol = column;
    repaint();
    if (onDrag)
        onDrag (row, firstShownStep() + column);
}

void StepGrid::mouseUp (const juce::MouseEvent&)
{
    pressedRow = pressedCol = -1;
    repaint();
}

void StepGrid::mouseMove (const juce::MouseEvent&)
{
    if (onHover)
        onHover();
}

} // namespace cv::ui
