#pragma once

// The panel's pictures, each drawn at twice the design size (the editor shows them at half).

#include "tools/artwork/Raster.h"

namespace art
{

inline constexpr int kKnobFrames = 61;
inline constexpr float kKnobSweepDegrees = 150.0f; // frame 0 at -150, frame 60 at +150

// A knob film strip: 61 square frames of frameSize pixels, stacked top to bottom.
juce::Image knobStrip (int frameSize);

// The lever switch with its lever up (0), straight out (1) or down (2); 48 x 80.
juce::Image toggle (int position);

// A fader cap: for a horizontal fader 76 x 100, for a vertical one 92 x 68.
juce::Image faderCap (bool horizontal);

// A push key of w x h pixels whose face is inset by `margin`, released or pressed, with its
// lamp window centred at (w / 2, lensY), moulded in `colour` (0xRRGGBB).
struct KeyShape
{
    int w, h, margin;
    float lensY, lensW, lensH;
    uint32_t colour;
};
juce::Image key (const KeyShape& shape, bool pressed);

// The lit lamp of a key window: w x h, the window itself lensW x lensH in the middle.
juce::Image lens (int w, int h, float lensW, float lensH);

// A small round indicator lamp, 40 x 40.
juce::Image led (bool on);

// The wear mask (white: untouched, dark: worn by hands) and the bare front plate, both
// 3260 x 1720. The plate takes a little grime from the wear.
Map wearMap();
juce::Image wearImage (const Map& wear);
juce::Image face (const Map& wear, const juce::File& fontFile);

} // namespace art
