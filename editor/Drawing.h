#pragma once

// The drawing helpers every part of the editor uses: the embedded images, the panel's
// condensed lettering, letter-spaced text and double-resolution sprites.

#include <juce_gui_basics/juce_gui_basics.h>

namespace cv::ui
{

// The panel's colours.
namespace ink
{
inline const juce::Colour paint { 0xFF151413 };  // the printed legend
inline const juce::Colour orange { 0xFFFF7A1C }; // lit dots and lamps
inline const juce::Colour glass { 0xFF0B0908 };  // unlit display glass
} // namespace ink

// The embedded image `name` + "_png" ("knobL" gives knobL_png), decoded once and shared while
// anything holds it; a null image when there is no such resource or it does not decode. Safe
// from any thread: a caller that asks for an image another thread is decoding waits for it.
juce::Image asset (const juce::String& name);
// Lets go of every decoded image that nothing but the store itself holds (an editor closing).
void releaseUnusedAssets();
// The memory the decoded images take now, and whether one of them is decoded.
double decodedAssetMegabytes();
bool isDecoded (const juce::String& name);

// The panel's lettering at a height in design pixels: "DIN Condensed" Bold when installed, else
// "Bahnschrift" SemiBold Condensed at 0.86 x height, else the embedded OSP-DIN scaled so that its
// capitals stand as tall as theirs. The installed faces are looked up once per process.
juce::Font stencilFont (float height);

// One line of text in the context's current font with `tracking` as its extra kerning factor.
void drawTracked (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                  juce::Justification justification, float tracking);

// A double-resolution image drawn at half size, centred on `centre`, at min(opacity, 1);
// nothing for a null image or an opacity of 0 or less.
void drawSprite (juce::Graphics& g, const juce::Image& image, juce::Point<float> centre, float opacity);

} // namespace cv::ui
