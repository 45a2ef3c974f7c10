/*
 * Draws the selected track on a dot matrix: waveform, slice markers, playhead, grains and a status
 * line, or a prompt when there is no sample. Each update() rebuilds the whole picture and, on the
 * way, refreshes the cached sample, the slice bounds and the slice count. The mouse and keyboard
 * handlers work from that cached state, so they hit what was last drawn. Slice clicks leave
 * through onSliceClick, while a marker drag writes the new bounds straight into the track's slot.
 * The texts drawn are also collected in shownText for accessibility.
 */
#include "editor/Screen.h"

#include "editor/Accessibility.h"

#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace cv::ui
{

namespace
{

// Rows of the screen.
constexpr int kCaptionRow = 0;
constexpr int kNumberRow = 9;
constexpr int kMarkerTop = 10;
constexpr int kWaveTop = 17;
constexpr int kWaveBottom = 62;
constexpr int kCentreRow = 39;
// Centre and half height span exactly kWaveTop to kWaveBottom: 39.5 - 22.5 = 17 and 39.5 + 22.5 =
// 62. Change them together.
constexpr float kWaveCentre = 39.5f;
constexpr float kWaveHalf = 22.5f;
constexpr int kUnderlineRow = 64;
constexpr int kDropTop = 8, kDropBottom = 66;
constexpr int kStatusRow = 69;
constexpr int kMessageRow = 30, kHintRow = 42;
constexpr int kMaxNumberedSlices = 24;
constexpr int kMaxMessageChars = 44;
constexpr float kMarkerReach = 1.6f; // dot pitches either side of a marker that grab it
constexpr float kGrainHeight = 0.85f;


bool on (const juce::RangedAudioParameter* p) { return p != nullptr && p->getValue() > 0.5f; }

} // namespace

// The waveform holds two values per column, the low one at 2i and the high one at 2i + 1.
Screen::Screen (CorvaneProcessor& p)
    : DotMatrix (kCols, kRows), processor (p), waveform ((size_t) (2 * kCols), 0.0f)
{
    setInterceptsMouseClicks (true, false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus (true);
}

int Screen::track() const
{
    // Without a getter this is track 0, and an index out of range becomes the nearest valid one,
    // so callers can index arrays with it.
    return std::clamp (trackGetter ? trackGetter() : 0, 0, kNumTracks - 1);
}

std::shared_ptr<const SampleData> Screen::currentSample() const
{
    // The shared pointer is copied under the lock, and the copy keeps the sample alive after the
    // lock is released, even if the bank replaces it meanwhile.
    const juce::ScopedLock sl (processor.bank.lock);
    return processor.bank.current[(size_t) track()];
}

int Screen::sampleLength() const
{
    // At least 1, so that it can be used as a divisor.
    return cachedSample != nullptr ? std::max (cachedSample->length, 1) : 1;
}

void Screen::update()
{
    clearDots();
    shownText.clear();
    const int t = track();
    // Fetched once and passed on, so the waveform and the rest of the picture come from the same
    // sample even if another one arrives during the redraw.
    const auto sample = currentSample();
    updateWaveform (sample, processor.bank.changes[(size_t) t].load());
    if (sample != nullptr)
        drawSample (t, *sample);
    else
    {
        // A count of zero also switches off marker hits, slice hits and the keys, which all test
        // it.
        sliceCount = 0;
        drawEmpty (t);
    }
    if (dropHover)
        for (int x = 0; x < cols; ++x)
        {
            setDot (x, kDropTop, 255);
            setDot (x, kDropBottom, 255);
        }
    drawStatus();
    repaintIfChanged();
}

// One min/max pair per column, recomputed only when the track's sample changes.
void Screen::updateWaveform (const std::shared_ptr<const SampleData>& sample, int changes)
{
    // Holding the cached pointer keeps the old sample's address from being reused by a new one, so
    // equal pointers do mean the same object. The change count catches changes that leave the
    // pointer as it was.
    if (sample == cachedSample && changes == cachedChanges)
        return;
    cachedSample = sample;
    cachedChanges = changes;
    // Cleared before the checks below, so a sample without usable audio shows as a flat line
    // instead of the previous waveform.
    std::fill (waveform.begin(), waveform.end(), 0.0f);
    if (sample == nullptr || sample->length <= 0 || sample->buffer.getNumChannels() == 0)
        return;
    const int64_t L = std::min (sample->length, sample->buffer.getNumSamples());
    if (L <= 0)
        return;
    // Scales the loudest point to full height. A practically silent sample keeps a gain of 1,
    // which avoids dividing by a peak near zero.
    const float k = sample->peak > 1.0e-6f ? 1.0f / sample->peak : 1.0f;
    for (int i = 0; i < cols; ++i)
    {
        const int64_t a = std::min ((int64_t) i * L / cols, L - 1);
        // Each column reads at least one frame, even when the sample has fewer frames than the
        // screen has columns. With 100 frames on 200 columns, column 2 starts at frame 1 and its
        // end, 300 / 200 = 1, is raised to 2. The products are 64 bit because column times length
        // can exceed 32 bits.
        const int64_t b = std::min (std::max ((int64_t) (i + 1) * L / cols, a + 1), L);
        // Starting both at zero makes each span include the zero line, even where the audio lies
        // wholly on one side of it.
        float lo = 0.0f, hi = 0.0f;
        for (int c = 0; c < sample->buffer.getNumChannels(); ++c)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (sample->buffer.getReadPointer (c, (int) a),
                                                                           (int) (b - a));
            lo = std::min (lo, range.getStart());
            hi = std::max (hi, range.getEnd());
        }
        waveform[(size_t) (2 * i)] = k * lo;
        waveform[(size_t) (2 * i + 1)] = k * hi;
    }
}

void Screen::drawSample (int t, const SampleData& sample)
{
    auto* const* params = processor.trackParams[t];
    const int64_t L = std::max (sample.length, 1);
    // Fills bounds with one entry more than there are slices. The last entry closes the last
    // slice, which is why bounds[i + 1] is valid for each slice below.
    sliceCount = processor.slicesFor (t, bounds);
    auto column = [&] (int64_t frame) { return (int) std::floor ((double) cols * (double) frame / (double) L); };

    // Caption (right) and title (left).
    juce::String caption = juce::String (sliceCount) + (on (params[tp::sliceMode]) ? " HITS  " : " GRID  ")
                           + juce::String (processor.slots[t].tempo.load(), 1) + " BPM";
    if (on (params[tp::warp]))
        caption << "  WARP";
    const bool grain = on (params[tp::grain]);
    if (grain)
        caption << "  GRAIN";
    // Right-aligned: n characters take 6n - 1 columns, since the last needs no gap after it. An 18
    // character caption is 107 columns wide and ends on the last column.
    const int xc = cols + 1 - 6 * caption.length();
    text (xc, kCaptionRow, caption, 0.75f, false);
    const juce::String title = "T" + juce::String (t + 1) + " " + sample.name.toUpperCase();
    // The title gets the characters that fit left of the caption, but at least 4. A caption
    // starting at column 200 leaves (200 - 6) / 6 = 32 of them.
    text (0, kCaptionRow, title.substring (0, std::max (4, (xc - 6) / 6)), 1.0f, false);
    shownText.add (title);
    shownText.add (caption);
    // The hovered slice was set by an earlier event, and the count may have shrunk since, so it is
    // checked against the current one.
    if (hoverSlice >= 0 && hoverSlice < sliceCount)
        shownText.add ("SLICE " + juce::String (hoverSlice + 1) + " OF " + juce::String (sliceCount));

    // Waveform, brightest on the playing and the hovered slice.
    const auto& report = processor.engine.reports[t];
    // A negative playhead means that the track is not playing.
    const bool playing = report.playhead.load() >= 0.0f;
    const int lastSlice = report.lastSlice.load();
    int s = 0;
    for (int i = 0; i < cols; ++i)
    {
        const int64_t frame = L * i / cols;
        // The frame grows with the column and the bounds ascend, so s moves forward only and one
        // pass finds the slice of each column.
        while (s < sliceCount - 1 && frame >= bounds[s + 1])
            ++s;
        float g = 0.42f;
        if (grain)
            g = s == hoverSlice ? 0.55f : 0.28f;
        else if ((playing && s == lastSlice) || s == hoverSlice)
            g = 1.0f;
        const float lo = waveform[(size_t) (2 * i)], hi = waveform[(size_t) (2 * i + 1)];
        // Rounds outwards, so silence still lights rows 39 and 40. A high of 0.5 gives 39.5 -
        // 11.25 = 28.25, so the column starts at row 28.
        const int top = std::clamp ((int) std::floor (kWaveCentre - kWaveHalf * hi), kWaveTop, kWaveBottom);
        const int bottom = std::max ((int) std::ceil (kWaveCentre - kWaveHalf * lo), kWaveTop);
        for (int r = top; bottom >= top && r <= std::min (bottom, kWaveBottom); ++r)
            raiseDot (i, r, (int) (g * 255.0f));
    }
    for (int x = 0; x < cols; ++x)
        raiseDot (x, kCentreRow, 45);

    // Markers and slice numbers.
    for (int i = 0; i < sliceCount; ++i)
    {
        const int xi = column (bounds[i]);
        // A marker at the very end of the sample maps to column cols, one past the last, and is
        // not drawn.
        if (xi < 0 || xi >= cols)
            continue;
        if (i == dragMarker)
            for (int r = kMarkerTop; r <= kWaveBottom; ++r)
                setDot (xi, r, 255);
        else
            for (int r = kMarkerTop; r <= kWaveBottom; r += 2)
                raiseDot (xi, r, 204);
        if (sliceCount > kMaxNumberedSlices)
            continue;
        const juce::String number (i + 1);
        // The number starts two columns right of its marker and needs a free column before the
        // next: 8 columns between markers for one digit, 14 for two.
        if (column (bounds[i + 1]) - xi >= 6 * number.length() + 2)
            text (xi + 2, kNumberRow, number, playing && i == lastSlice ? 1.0f : 0.6f, false);
    }

    if (playing)
    {
        // A playhead of 1.0 would give column cols, so it is clamped to the last one. The value is
        // read afresh and may have changed since the test for playing; if it has turned negative,
        // it lands on column 0.
        const int x = std::clamp ((int) std::floor ((float) cols * report.playhead.load()), 0, cols - 1);
        for (int r = kWaveTop; r <= kWaveBottom; r += grain ? 2 : 1)
            setDot (x, r, 255);
    }

    if (grain)
        for (int e = 0; e < kReportGrains; ++e)
        {
            const float pos = report.grainPos[e];
            // Written as a negated range test so that NaN is skipped along with positions outside
            // 0 to 1.
            if (! (pos >= 0.0f && pos <= 1.0f))
                continue;
            const float a = std::clamp (report.grainAmp[e], 0.0f, 1.0f);
            // At full amplitude h is 19, so the bar covers rows 19 to 59 and its side columns rows
            // 29 to 49. At zero amplitude three rows remain in the middle and one at each side.
            const int h = (int) std::floor (a * kWaveHalf * kGrainHeight);
            const int c = std::clamp ((int) std::floor ((float) cols * pos), 0, cols - 1);
            for (int r = kCentreRow - 1 - h; r <= kCentreRow + 1 + h; ++r)
                setDot (c, r, (int) ((0.6f + 0.4f * a) * 255.0f));
            const int half = (h + 1) / 2;
            for (int r = kCentreRow - half; r <= kCentreRow + half; ++r)
            {
                raiseDot (c - 1, r, (int) ((0.2f + 0.5f * a) * 255.0f));
                raiseDot (c + 1, r, (int) ((0.2f + 0.5f * a) * 255.0f));
            }
        }

    // Underlines the slice from its own marker up to, but not including, the column of the next
    // marker.
    if (lockSlice >= 0 && lockSlice < sliceCount)
        for (int x = column (bounds[lockSlice]); x < column (bounds[lockSlice + 1]); ++x)
            setDot (x, kUnderlineRow, 255);
}

void Screen::drawEmpty (int t)
{
    juce::String message;
    {
        // The message is a string that shares the bank's lock, so it is copied out and drawn after
        // the lock is released.
        const juce::ScopedLock sl (processor.bank.lock);
        message = processor.bank.message[(size_t) t];
    }
    const bool loading = processor.bank.pending[(size_t) t].load() > 0;
    text (0, kCaptionRow, "T" + juce::String (t + 1) + " " + (loading ? "LOADING" : "EMPTY"), 1.0f, false);
    shownText.add ("T" + juce::String (t + 1) + " " + (loading ? "LOADING" : "EMPTY"));
    if (message.isNotEmpty())
    {
        // The drawn message is cut to 44 characters, while shownText keeps it whole.
        centred (kMessageRow, message.toUpperCase().substring (0, kMaxMessageChars), 0.9f);
        centred (kHintRow, "PRESS LOAD TO CHOOSE ANOTHER", 0.55f);
        shownText.add (message.toUpperCase());
        shownText.add ("PRESS LOAD TO CHOOSE ANOTHER");
    }
    else
    {
        centred (kMessageRow, "DROP A SAMPLE HERE", 0.9f);
        centred (kHintRow, "OR PRESS LOAD", 0.55f);
        shownText.add ("DROP A SAMPLE HERE OR PRESS LOAD");
    }
}

juce::String Screen::describe() const
{
    return shownText.joinIntoString (". ");
}

void Screen::centred (int row, const juce::String& s, float brightness)
{
    // A string of n characters is 6n - 1 columns wide, so this halves what is left over. A 13
    // character hint takes 77 columns.
    text ((cols + 1 - 6 * s.length()) / 2, row, s, brightness, false);
}

void Screen::drawStatus()
{
    // Nothing has to clear an expired flash: once its time has passed, the next update falls back
    // to the regular status text.
    const bool flashing = juce::Time::getMillisecondCounter() < flashUntil && flash.isNotEmpty();
    const juce::String line = flashing ? flash : statusText ? statusText() : juce::String();
    text (0, kStatusRow, line.toUpperCase().substring (0, cols / 6), flashing ? 1.0f : 0.6f, false);
    if (line.isNotEmpty())
        shownText.add (line.toUpperCase());
}

int Screen::markerAt (int x) const
{
    if (cachedSample == nullptr || sliceCount < 2)
        return -1;
    const float W = (float) getWidth(), L = (float) sampleLength();
    // Starts at 1 because the first boundary is the start of the sample and cannot be dragged. The
    // reach is scaled from dots to pixels: at 3 pixels a dot it is 4.8 pixels either side. Where
    // two markers are in reach, the lower index wins.
    for (int i = 1; i < sliceCount; ++i)
        if (std::abs ((float) bounds[i] / L * W - (float) x) <= kMarkerReach * W / (float) cols)
            return i;
    return -1;
}

int Screen::sliceAt (int x) const
{
    if (cachedSample == nullptr || sliceCount < 1)
        return -1;
    if (sliceCount == 1)
        return 0;
    // Converts the pixel to a frame, with positions beyond either edge held inside the sample.
    // With bounds 0, 1000 and 4000, the middle of the screen is about frame 2000 and falls in
    // slice 1.
    const double p = std::clamp ((double) x / (double) getWidth(), 0.0, 0.9999) * sampleLength();
    for (int j = 0; j < sliceCount - 1; ++j)
        if (p < (double) bounds[j + 1])
            return j;
    return sliceCount - 1;
}

void Screen::mouseMove (const juce::MouseEvent& e)
{
    const int m = markerAt (e.x);
    setMouseCursor (m >= 1 ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::PointingHandCursor);
    // A marker in reach takes precedence over the slice beneath it, matching mouseDown(), where
    // the same spot grabs the marker and does not click a slice.
    hoverSlice = m >= 1 ? -1 : sliceAt (e.x);
    if (onHover)
        onHover();
}

void Screen::mouseExit (const juce::MouseEvent&)
{
    hoverSlice = -1;
}

void Screen::mouseDown (const juce::MouseEvent& e)
{
    dragMarker = markerAt (e.x);
    if (dragMarker >= 1)
        return;
    dragMarker = -1;
    const int s = sliceAt (e.x);
    if (s >= 0 && onSliceClick)
        onSliceClick (s);
}

// Moves the dragged marker and stores the track's markers as dragged ones: boundaries first,
// then mode and count, and the version last, so a reader comparing versions sees them whole.
void Screen::mouseDrag (const juce::MouseEvent& e)
{
    const int t = track();
    const auto sample = currentSample();
    if (dragMarker <= 0 || sample == nullptr)
        return;
    const int64_t L = std::max (sample->length, 1);
    const auto p = (int32_t) std::floor (std::clamp ((double) e.x / (double) getWidth(), 0.0, 1.0) * (double) L);
    int32_t b[kMaxSlices + 1] {};
    // The bounds are fetched anew instead of taken from the last redraw. The slice count may have
    // dropped since the press, and the check below ensures that the marker still has a neighbour
    // on each side.
    const int n = processor.slicesFor (t, b);
    if (dragMarker >= n)
        return;
    const int32_t lo = b[dragMarker - 1] + kMarkerGap, hi = b[dragMarker + 1] - kMarkerGap;
    // Also needed for the clamp below, which is undefined when its lower limit exceeds its upper
    // one.
    if (lo > hi)
        return; // the neighbours leave no room to move
    b[dragMarker] = std::clamp (p, lo, hi);

    auto& manual = processor.slots[t].manual;
    // Stores all n + 1 boundaries, not just the moved one, because the dragged markers form a
    // complete set of their own.
    for (int i = 0; i <= n; ++i)
        manual.bounds[i].store (b[i]);
    const auto* mode = processor.trackParams[t][tp::sliceMode];
    manual.mode.store (std::lround (mode->getValue()) == 1 ? 1 : 0);
    manual.count.store (n);
    manual.version.fetch_add (1);
    processor.presetIndex = -1;
    // Redraws at once and refreshes the cached bounds that the next hit test uses.
    update();
}

void Screen::mouseUp (const juce::MouseEvent&)
{
    dragMarker = -1;
}

bool Screen::keyPressed (const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    const auto mods = key.getModifiers();
    if (mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown() || sliceCount < 1)
        return false;
    if (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey)
    {
        // With no slice chosen yet, Left starts past the end and Right before the start. With 16
        // slices, Left picks index 15 and Right index 0. At either end the choice stays put and
        // does not wrap.
        const int from = keySlice < 0 ? (code == juce::KeyPress::leftKey ? sliceCount : -1) : keySlice;
        keySlice = std::clamp (from + (code == juce::KeyPress::leftKey ? -1 : 1), 0, sliceCount - 1);
    }
    else if (code == juce::KeyPress::returnKey)
    {
        // Turns "none chosen" into the first slice, and an index left over from a larger slice
        // count into the last.
        keySlice = std::clamp (keySlice, 0, sliceCount - 1);
        if (onSliceClick)
            onSliceClick (keySlice);
    }
    else
        return false;
    // The keyboard choice borrows the hover highlight, so it is drawn bright and named in
    // shownText like a hovered slice.
    hoverSlice = keySlice;
    update();
    return true;
}

std::unique_ptr<juce::AccessibilityHandler> Screen::createAccessibilityHandler()
{
    return displayHandler (*this, juce::AccessibilityRole::staticText, [this] { return describe(); }, [this] {
        // Acts on the slice chosen by keyboard, or on the first one if there is none.
        if (sliceCount > 0 && onSliceClick)
            onSliceClick (std::clamp (keySlice, 0, sliceCount - 1));
    });
}

void Screen::focusLost (FocusChangeType)
{
    // Removes the highlight if it is still on the keyboard's slice; one that the mouse has since
    // moved elsewhere stays. keySlice is kept, so the arrow keys resume from there.
    if (hoverSlice == keySlice)
        hoverSlice = -1;
}

void Screen::audioFileDropped (const juce::File& file)
{
    // The file goes to the track that is selected at the moment of the drop.
    processor.bank.loadFile (track(), file);
}

} // namespace cv::ui
