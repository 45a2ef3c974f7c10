/*
 * Shows one track as two lines of text and a level meter on a small dot matrix, and turns mouse,
 * keyboard and accessibility actions into callbacks that carry the track number. update() polls
 * the processor, builds the text and redraws when a hash of the shown state differs from the last
 * one. The row keeps no selection of its own: onSelect reports the wish, and the caller passes the
 * result back into update(). Dropped files go straight to the processor's sample bank.
 */
#include "editor/RowHeader.h"

#include "editor/Accessibility.h"

#include "editor/StepGrid.h"
#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace cv::ui
{

namespace
{

// At six columns a character, 13 characters from column 2 end at column 78, clear of the meter in
// column 83.
constexpr int kLineChars = 13;
constexpr int kLitRow = 216;    // every dot of the selected row
constexpr int kMeterDot = 229;
constexpr int kMeterDots = 22;
constexpr float kMeterGain = 1.6f;
constexpr int kDragOutPixels = 4; // how far the mouse moves before a drag out starts

bool on (const juce::RangedAudioParameter* p) { return p->getValue() > 0.5f; }

} // namespace

// The index is clamped once here because the methods below use track as an array index without
// checking it.
RowHeader::RowHeader (CorvaneProcessor& p, int trackIndex)
    : DotMatrix (kCols, kRows), processor (p), track (std::clamp (trackIndex, 0, kNumTracks - 1))
{
    setInterceptsMouseClicks (true, false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus (true);
}

juce::String RowHeader::firstLine() const
{
    juce::String name;
    {
        // The lock covers just the copying of the name; the pending count is atomic and is read
        // after it is released.
        const juce::ScopedLock sl (processor.bank.lock);
        if (const auto& sample = processor.bank.current[(size_t) track])
            name = sample->name.toUpperCase();
    }
    if (name.isEmpty())
        name = processor.bank.pending[(size_t) track].load() > 0 ? "LOADING" : "EMPTY";
    return juce::String (track + 1) + " " + name;
}

juce::String RowHeader::outputName() const
{
    // The main output is OUT 1; a host numbers the tracks' own after it.
    return processor.ownOutput[(size_t) track].load() ? "OUT " + juce::String (track + 2) : juce::String ("MAIN OUT");
}

// The mute word comes last because update() cuts the line to 13 characters, while the
// accessibility text gets it whole.
juce::String RowHeader::secondLine() const
{
    auto* const* params = processor.trackParams[track];
    const int n = StepGrid::lastStep (processor, track) + 1;
    const bool grain = on (params[tp::grain]);
    const auto speed = trackValueText (tp::seqSpeed, params[tp::seqSpeed]->getValue(), true);
    juce::String line;
    if (processor.ownOutput[(size_t) track].load())
    {
        // A track on an output of its own shows it; the words give it room ("G" for GRAIN).
        line << (grain ? "G" : "") << n << " " << speed << " OUT" << (track + 2);
    }
    else
    {
        line << (grain ? "GRAIN " + juce::String (n) + " " : juce::String (n) + " STEPS ") << speed;
    }
    if (on (params[tp::mute]))
        line << " MUTE";
    return line;
}

void RowHeader::update (bool selected)
{
    const auto line1 = firstLine(), line2 = secondLine();
    const float m = std::min (kMeterGain * processor.engine.reports[track].meter.load(), 1.0f);

    // Whatever the row draws has to feed this hash, or a change to it would not reach the screen.
    // The level enters in eighths, so small flicker causes no redraw: a meter of 0.5 gives m =
    // 0.8, step 6 and 17 lit dots.
    uint32_t h = 0;
    for (const auto& line : { line1, line2 })
        for (auto p = line.getCharPointer(); ! p.isEmpty();)
            h = 31u * h + (uint32_t) p.getAndAdvance();
    for (const int part : { selected ? 1 : 0, (int) std::floor (8.0f * m), dropHover ? 1 : 0 })
        h = 31u * h + (uint32_t) part;
    if ((int) h == lastHash)
        return;
    lastHash = (int) h;

    std::fill (dots.begin(), dots.end(), (uint8_t) (selected ? kLitRow : 0));
    text (2, 3, line1.substring (0, kLineChars), 1.0f, selected);
    text (2, 15, line2.substring (0, kLineChars), 0.6f, selected);
    // The bar grows upwards from row 23 and at full level reaches row 2. On the lit, selected row
    // its dots are switched off instead of on.
    for (int i = 0; i < (int) std::floor ((float) kMeterDots * m); ++i)
        setDot (cols - 2, rows - 3 - i, selected ? 0 : kMeterDot);
    if (dropHover)
        for (int x = 0; x < cols; ++x)
        {
            setDot (x, 0, 255);
            setDot (x, rows - 1, 255);
        }
    repaint();
}

void RowHeader::mouseDown (const juce::MouseEvent& e)
{
    // Rearms the drag out, which fires at most once per press.
    draggedOut = false;
    if (e.mods.isPopupMenu())
    {
        if (onMenu)
            onMenu (track);
    }
    else if (onSelect)
        onSelect (track);
}

void RowHeader::mouseDrag (const juce::MouseEvent& e)
{
    // The conditions are tested again on each drag event, so Alt may also be pressed after the
    // mouse has started to move.
    if (draggedOut || ! e.mods.isAltDown() || e.mods.isPopupMenu() || e.getDistanceFromDragStart() < kDragOutPixels)
        return;
    draggedOut = true;
    if (onDragOut)
        onDragOut (track, e.mods.isShiftDown());
}

bool RowHeader::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (key.getKeyCode() == juce::KeyPress::F10Key && mods.isShiftDown() && onMenu)
        onMenu (track);
    else if (key.getKeyCode() == juce::KeyPress::returnKey && ! mods.isCtrlDown() && ! mods.isAltDown() && onSelect)
        onSelect (track);
    else
        return false;
    // True marks the key as used; the false above lets other keys travel on to the parent
    // components.
    return true;
}

std::unique_ptr<juce::AccessibilityHandler> RowHeader::createAccessibilityHandler()
{
    return displayHandler (
        *this, juce::AccessibilityRole::button, [this] { return firstLine() + ", " + secondLine() + ", " + outputName(); },
        [this] {
            if (onSelect)
                onSelect (track);
        },
        [this] {
            if (onMenu)
                onMenu (track);
        });
}

void RowHeader::mouseEnter (const juce::MouseEvent&)
{
    if (onEnter)
        onEnter();
}

void RowHeader::audioFileDropped (const juce::File& file)
{
    // Nothing is drawn here. The new name or the LOADING text appears when update() next reads the
    // bank.
    processor.bank.loadFile (track, file);
}

void RowHeader::dropFinished()
{
    if (onSelect)
        onSelect (track);
}

} // namespace cv::ui
