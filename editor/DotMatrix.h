#pragma once

// The base of every display on the panel: a grid of square orange dots behind dark glass, each
// with its own brightness, with a 5 x 7 capital font to write into it and a soft glow.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

namespace cv::ui
{

class DotMatrix : public juce::Component
{
public:
    DotMatrix (int numCols, int numRows);

    const int cols, rows;
    std::vector<uint8_t> dots; // row-major brightness 0..255, 0 = dark
    juce::Image background;    // the unlit glass at the size shown, rebuilt when that changes
    juce::Image lit;           // the lit dots at the size shown, redrawn on every paint

    // Glyph columns of a character (5 bytes, bit 0 the top row): its own glyph, the capital's
    // for a lower-case letter, else the question mark's.
    static const uint8_t* glyph (juce::juce_wchar c);

    // Writes s with its top-left glyph dot at (x, y); returns the column after it. Inverse text
    // is dark letters cut out of a lit block.
    int text (int x, int y, const juce::String& s, float brightness, bool inverse);

    void clearDots();
    uint8_t dot (int x, int y) const;
    void setDot (int x, int y, int value);   // outside the grid: nothing
    void raiseDot (int x, int y, int value); // to at least value
    // Repaints when the dots differ from what was last handed to a repaint.
    void repaintIfChanged();

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    // Where a dot column (or row) falls on the screen's pixels: the pixels it covers and how
    // much of each, in 1/256ths. The dots are laid out at twice the design resolution and
    // averaged down to the pixels shown, as a high-quality downscale would.
    struct Span
    {
        int first = 0, count = 0;
        int weight[8] {};
    };

    void layOut (int pixelWidth, int pixelHeight);
    void drawLitDots();

    std::vector<uint8_t> shown;
    juce::Image glow;
    std::vector<Span> columnSpans, rowSpans;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DotMatrix)
};

} // namespace cv::ui
