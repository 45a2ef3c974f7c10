/*
 * Keeps a grid of dots, one brightness byte each, and paints it as a glowing orange matrix
 * display. Callers clear the grid, write text or single dots into it and then call
 * repaintIfChanged, which asks for a paint only if the frame differs from the last one. Painting
 * has two stages: layOut prepares what depends on the size in physical pixels (the unlit glass and
 * each dot's pixel coverage), and drawLitDots uses that to fill the lit and glow images on every
 * paint. Resizing discards the glass, which makes the next paint lay out again.
 */
#include "editor/DotMatrix.h"

#include "editor/Drawing.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace cv::ui
{

namespace
{

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
constexpr int kAdvance = 6; // a glyph and its gap
constexpr float kDotFill = 0.78f;         // of the dot pitch
constexpr juce::uint8 kUnlitAlpha = 14;   // the faint orange of a dark dot
constexpr float kGlowOpacity = 0.32f;
constexpr float kWhitenFrom = 0.85f;      // only the brightest dots whiten a little
const juce::Colour kHotWhite { 0xFFFFD9A8 };

// Codes 32..95, five columns each, bit 0 the top row.
constexpr uint8_t kFont[64][kGlyphWidth] = {
    { 0x00, 0x00, 0x00, 0x00, 0x00 }, { 0x00, 0x00, 0x5F, 0x00, 0x00 }, { 0x00, 0x07, 0x00, 0x07, 0x00 },
    { 0x14, 0x7F, 0x14, 0x7F, 0x14 }, { 0x24, 0x2A, 0x7F, 0x2A, 0x12 }, { 0x23, 0x13, 0x08, 0x64, 0x62 },
    { 0x36, 0x49, 0x55, 0x22, 0x50 }, { 0x00, 0x05, 0x03, 0x00, 0x00 }, { 0x00, 0x1C, 0x22, 0x41, 0x00 },
    { 0x00, 0x41, 0x22, 0x1C, 0x00 }, { 0x14, 0x08, 0x3E, 0x08, 0x14 }, { 0x08, 0x08, 0x3E, 0x08, 0x08 },
    { 0x00, 0x50, 0x30, 0x00, 0x00 }, { 0x08, 0x08, 0x08, 0x08, 0x08 }, { 0x00, 0x60, 0x60, 0x00, 0x00 },
    { 0x20, 0x10, 0x08, 0x04, 0x02 }, { 0x3E, 0x51, 0x49, 0x45, 0x3E }, { 0x00, 0x42, 0x7F, 0x40, 0x00 },
    { 0x42, 0x61, 0x51, 0x49, 0x46 }, { 0x21, 0x41, 0x45, 0x4B, 0x31 }, { 0x18, 0x14, 0x12, 0x7F, 0x10 },
    { 0x27, 0x45, 0x45, 0x45, 0x39 }, { 0x3C, 0x4A, 0x49, 0x49, 0x30 }, { 0x01, 0x71, 0x09, 0x05, 0x03 },
    { 0x36, 0x49, 0x49, 0x49, 0x36 }, { 0x06, 0x49, 0x49, 0x29, 0x1E }, { 0x00, 0x36, 0x36, 0x00, 0x00 },
    { 0x00, 0x56, 0x36, 0x00, 0x00 }, { 0x08, 0x14, 0x22, 0x41, 0x00 }, { 0x14, 0x14, 0x14, 0x14, 0x14 },
    { 0x00, 0x41, 0x22, 0x14, 0x08 }, { 0x02, 0x01, 0x51, 0x09, 0x06 }, { 0x32, 0x49, 0x79, 0x41, 0x3E },
    { 0x7E, 0x11, 0x11, 0x11, 0x7E }, { 0x7F, 0x49, 0x49, 0x49, 0x36 }, { 0x3E, 0x41, 0x41, 0x41, 0x22 },
    { 0x7F, 0x41, 0x41, 0x22, 0x1C }, { 0x7F, 0x49, 0x49, 0x49, 0x41 }, { 0x7F, 0x09, 0x09, 0x09, 0x01 },
    { 0x3E, 0x41, 0x49, 0x49, 0x7A }, { 0x7F, 0x08, 0x08, 0x08, 0x7F }, { 0x00, 0x41, 0x7F, 0x41, 0x00 },
    { 0x20, 0x40, 0x41, 0x3F, 0x01 }, { 0x7F, 0x08, 0x14, 0x22, 0x41 }, { 0x7F, 0x40, 0x40, 0x40, 0x40 },
    { 0x7F, 0x02, 0x0C, 0x02, 0x7F }, { 0x7F, 0x04, 0x08, 0x10, 0x7F }, { 0x3E, 0x41, 0x41, 0x41, 0x3E },
    { 0x7F, 0x09, 0x09, 0x09, 0x06 }, { 0x3E, 0x41, 0x51, 0x21, 0x5E }, { 0x7F, 0x09, 0x19, 0x29, 0x46 },
    { 0x46, 0x49, 0x49, 0x49, 0x31 }, { 0x01, 0x01, 0x7F, 0x01, 0x01 }, { 0x3F, 0x40, 0x40, 0x40, 0x3F },
    { 0x1F, 0x20, 0x40, 0x20, 0x1F }, { 0x3F, 0x40, 0x38, 0x40, 0x3F }, { 0x63, 0x14, 0x08, 0x14, 0x63 },
    { 0x07, 0x08, 0x70, 0x08, 0x07 }, { 0x61, 0x51, 0x49, 0x45, 0x43 }, { 0x00, 0x7F, 0x41, 0x41, 0x00 },
    { 0x02, 0x04, 0x08, 0x10, 0x20 }, { 0x00, 0x41, 0x41, 0x7F, 0x00 }, { 0x04, 0x02, 0x01, 0x02, 0x04 },
    { 0x40, 0x40, 0x40, 0x40, 0x40 },
};

// A character outside the range of kFont, with its columns stored the same way: five of them, bit
// 0 the top row.
struct ExtraGlyph
{
    juce::juce_wchar code;
    uint8_t columns[kGlyphWidth];
};

constexpr ExtraGlyph kExtras[] = {
    { 0x00F7, { 0x08, 0x08, 0x2A, 0x08, 0x08 } }, // division sign
    { 0x00D7, { 0x22, 0x14, 0x08, 0x14, 0x22 } }, // multiplication sign
    { 0x00B7, { 0x00, 0x00, 0x08, 0x00, 0x00 } }, // middle dot
    { 0x221E, { 0x18, 0x24, 0x18, 0x24, 0x18 } }, // infinity
    { 0x007C, { 0x00, 0x00, 0x7F, 0x00, 0x00 } }, // vertical bar
    { 0x25B6, { 0x7F, 0x3E, 0x1C, 0x08, 0x00 } }, // play triangle
};

} // namespace

// Both counts are at least 1, so layOut can divide by them. The buffer is sized from the members,
// not the arguments, so cols and rows must be declared before dots in the class. Being opaque
// obliges paint to cover the whole area, which the glass does.
DotMatrix::DotMatrix (int numCols, int numRows)
    : cols (std::max (numCols, 1)), rows (std::max (numRows, 1)), dots ((size_t) (cols * rows), 0)
{
    setOpaque (true);
    setInterceptsMouseClicks (false, false);
}

// Returns five columns in static storage and never null. Small letters use the capitals, since the
// font ends at code 95: 'a' (97) becomes 65, entry 33. Other codes are looked up in kExtras, and
// what isn't there either shows as a question mark.
const uint8_t* DotMatrix::glyph (juce::juce_wchar c)
{
    if (c >= 'a' && c <= 'z')
        c -= 'a' - 'A';
    if (c >= 32 && c <= 95)
        return kFont[c - 32];
    for (const auto& e : kExtras)
        if (e.code == c)
            return e.columns;
    return kFont['?' - 32];
}

// Writes the string with its top left dot at (x, y) and returns the x where further text would go
// on, gap included: three characters from x = 2 return 20. Parts outside the grid are dropped by
// setDot and raiseDot, so text may start at a negative x or run off the edge.
int DotMatrix::text (int x, int y, const juce::String& s, float brightness, bool inverse)
{
    const int b = std::clamp ((int) (brightness * 255.0f), 0, 255);
    const int n = s.length();
    // Inverse text is dark on a lit bar with a margin of one dot on every side. Two characters at
    // x = 1 light columns 0 to 12: the second glyph ends at 11, and its gap is the right margin.
    // The bar has to come first, because the glyphs are then cut out of it.
    if (inverse)
        for (int yy = y - 1; yy <= y + kGlyphHeight; ++yy)
            for (int xx = x - 1; xx <= x + kAdvance * n - 1; ++xx)
                setDot (xx, yy, b);
    int k = 0;
    for (auto p = s.getCharPointer(); ! p.isEmpty(); ++k)
    {
        const uint8_t* columns = glyph (p.getAndAdvance());
        for (int c = 0; c < kGlyphWidth; ++c)
            for (int r = 0; r < kGlyphHeight; ++r)
                if ((columns[c] >> r) & 1)
                {
                    const int xx = x + kAdvance * k + c, yy = y + r;
                    // Cutting out needs setDot, as raiseDot can't darken a dot. Normal text only
                    // raises, so where it crosses something brighter the brighter value stays.
                    if (inverse)
                        setDot (xx, yy, 0);
                    else
                        raiseDot (xx, yy, b);
                }
    }
    return x + kAdvance * n;
}

// Leaves the record of the last shown frame alone, so clearing and drawing the same content again
// causes no repaint.
void DotMatrix::clearDots()
{
    std::fill (dots.begin(), dots.end(), (uint8_t) 0);
}

// Positions outside the grid read as dark, so callers needn't check bounds.
uint8_t DotMatrix::dot (int x, int y) const
{
    return x >= 0 && x < cols && y >= 0 && y < rows ? dots[(size_t) (y * cols + x)] : 0;
}

void DotMatrix::setDot (int x, int y, int value)
{
    if (x >= 0 && x < cols && y >= 0 && y < rows)
        dots[(size_t) (y * cols + x)] = (uint8_t) std::clamp (value, 0, 255);
}

void DotMatrix::raiseDot (int x, int y, int value)
{
    if (x >= 0 && x < cols && y >= 0 && y < rows)
    {
        auto& d = dots[(size_t) (y * cols + x)];
        d = (uint8_t) std::max ((int) d, std::clamp (value, 0, 255));
    }
}

void DotMatrix::repaintIfChanged()
{
    // Compares the whole grid, so callers may redraw everything on each tick at the cost of a
    // comparison. The copy must be taken before the next change, or later frames would be compared
    // with an old one.
    if (shown == dots)
        return;
    shown = dots;
    repaint();
}

void DotMatrix::resized()
{
    // An invalid image is the sign for paint to call layOut, even if the size in pixels happens to
    // stay the same.
    background = {};
}

// The glass with its unlit dots is drawn once at twice the design resolution and kept at the
// size it is shown at; the lit dots are laid straight onto the shown pixels. A paint then copies
// pixels instead of resampling large images.
void DotMatrix::layOut (int pixelWidth, int pixelHeight)
{
    // Expects a component and a pixel size that aren't empty, which paint checks first.
    const int W = getWidth(), H = getHeight();
    const int P = 2 * W, Q = 2 * H;
    const float px = (float) P / (float) cols, py = (float) Q / (float) rows;
    // Dots are whole glass pixels, at least one. With a width of 240 and 120 columns, P is 480 and
    // the pitch 4, so a dot is floor (3.12) = 3 wide with a gap of 1.
    const int sx = std::max (1, (int) std::floor (kDotFill * px)), sy = std::max (1, (int) std::floor (kDotFill * py));
    auto dotX = [&] (int j) { return (int) std::floor (px * (float) j); };
    auto dotY = [&] (int i) { return (int) std::floor (py * (float) i); };

    // Created without clearing, as fillAll writes every pixel straight away.
    juce::Image glass (juce::Image::RGB, P, Q, false);
    {
        juce::Graphics bg (glass);
        bg.fillAll (ink::glass);
        bg.setColour (ink::orange.withAlpha (kUnlitAlpha));
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j)
                bg.fillRect (dotX (j), dotY (i), sx, sy);
    }
    background = glass.rescaled (pixelWidth, pixelHeight, juce::Graphics::highResamplingQuality);

    // A dot spans [start, start + size) at twice the design resolution; k maps that to pixels.
    auto spans = [] (int n, int size, float k, const std::function<int (int)>& startOf, int limit) {
        std::vector<Span> out ((size_t) n);
        for (int d = 0; d < n; ++d)
        {
            // For example, a dot 3 wide that starts at 4, with k = 0.5, covers 2.0 to 3.5: pixel 2
            // gets weight 256 and pixel 3 gets 128.
            const float a = k * (float) startOf (d), b = k * (float) (startOf (d) + size);
            auto& span = out[(size_t) d];
            span.first = (int) std::floor (a);
            for (int p = span.first; (float) p < b && span.count < 8; ++p)
            {
                const float cover = std::min (b, (float) p + 1.0f) - std::max (a, (float) p);
                // Rounding can push a span past the image's edge. Such a pixel gets weight 0,
                // which drawLitDots skips before it writes, so nothing lands outside the image.
                span.weight[span.count++] = p < limit ? juce::roundToInt (256.0f * std::max (cover, 0.0f)) : 0;
            }
        }
        return out;
    };
    columnSpans = spans (cols, sx, (float) pixelWidth / (float) P, dotX, pixelWidth);
    rowSpans = spans (rows, sy, (float) pixelHeight / (float) Q, dotY, pixelHeight);
    // The lit dots have one pixel per physical pixel, the glow only one per dot; stretching the
    // small image in paint is what blurs it.
    lit = juce::Image (juce::Image::ARGB, pixelWidth, pixelHeight, true);
    glow = juce::Image (juce::Image::ARGB, cols, rows, true);
}

// The premultiplied colours of a dot of each brightness and of its glow.
struct DotColours
{
    juce::PixelARGB dot[256], glow[256];

    DotColours()
    {
        for (int v = 0; v < 256; ++v)
        {
            const float o = (float) v / 255.0f;
            // Whitening starts above 0.85 and reaches (1 - 0.85) * 2 = 30 % at full brightness.
            // Opacity starts from a quarter, so that even a dim dot stands out from the unlit
            // ones.
            dot[v] = ink::orange.interpolatedWith (kHotWhite, std::max (o - kWhitenFrom, 0.0f) * 2.0f)
                         .withAlpha (0.25f + 0.75f * o)
                         .getPixelARGB();
            glow[v] = ink::orange.withAlpha ((juce::uint8) v).getPixelARGB();
        }
    }
};

void DotMatrix::drawLitDots()
{
    // Built on the first call and shared by all displays.
    static const DotColours colours;
    // The dots are added to what is in the image, so the last frame must be wiped first. The glow
    // needs no wiping: each of its pixels is overwritten below, dark ones included, which is why
    // that happens before dark dots are skipped.
    lit.clear (lit.getBounds());
    juce::Image::BitmapData litPixels (lit, juce::Image::BitmapData::readWrite);
    juce::Image::BitmapData glowPixels (glow, juce::Image::BitmapData::writeOnly);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
        {
            const int v = dots[(size_t) (i * cols + j)];
            reinterpret_cast<juce::PixelARGB*> (glowPixels.getPixelPointer (j, i))->set (colours.glow[v]);
            if (v == 0)
                continue;
            const auto& c = colours.dot[v];
            const auto& cs = columnSpans[(size_t) j];
            const auto& rs = rowSpans[(size_t) i];
            for (int y = 0; y < rs.count; ++y)
            {
                if (rs.weight[y] == 0)
                    continue;
                auto* line = litPixels.getLinePointer (rs.first + y);
                for (int x = 0; x < cs.count; ++x)
                {
                    // Row and column weights go up to 256 each, so full coverage is 256 * 256 =
                    // 65536 and half a pixel in one direction is 32768.
                    const int w = cs.weight[x] * rs.weight[y]; // coverage in 1/65536ths
                    if (w == 0)
                        continue;
                    auto& p = *reinterpret_cast<juce::PixelARGB*> (line + (cs.first + x) * litPixels.pixelStride);
                    // Dots never overlap, so the coverages of one pixel add up to at most 1.
                    const auto add = [w] (juce::uint8 to, juce::uint8 from) {
                        // Adding 32768 rounds to nearest, so shares can sum to one too many: two
                        // halves of 255 give 128 + 128 = 256. The limit stops that from wrapping
                        // to 0.
                        return (juce::uint8) std::min (255, (int) to + ((int) from * w + 32768) / 65536);
                    };
                    // Colours and alpha are scaled by the same weight, which keeps the pixel
                    // premultiplied and lets shares of neighbouring dots simply be added.
                    p.setARGB (add (p.getAlpha(), c.getAlpha()), add (p.getRed(), c.getRed()), add (p.getGreen(), c.getGreen()),
                               add (p.getBlue(), c.getBlue()));
                }
            }
        }
}

void DotMatrix::paint (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    if (W <= 0 || H <= 0)
        return;
    // Physical pixels per unit of the component, so a change of display scale or zoom alters the
    // size below and triggers a new layout.
    const float k = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int pw = std::max (1, juce::roundToInt ((float) W * k)), ph = std::max (1, juce::roundToInt ((float) H * k));
    if (! background.isValid() || background.getWidth() != pw || background.getHeight() != ph)
        layOut (pw, ph);
    // Must follow layOut, which makes the spans and images it writes to.
    drawLitDots();

    const juce::Rectangle<float> area (0.0f, 0.0f, (float) W, (float) H);
    // Undoes the scale of the context: at a width of 240 and a scale of 1.5 the images are 360
    // wide and drawn at 2/3, so one image pixel meets one screen pixel.
    const auto toArea = juce::AffineTransform::scale ((float) W / (float) pw, (float) H / (float) ph);
    g.drawImageTransformed (background, toArea);
    // Half the pitch of a column. The glow is stretched over an area larger by this on each side,
    // so its light reaches a little past the outermost dots.
    const float h = (float) W / (2.0f * (float) cols);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.setOpacity (kGlowOpacity);
    g.drawImage (glow, area.expanded (h));
    // Opacity applies to images too, so it must be restored before the lit dots are drawn over
    // their glow.
    g.setOpacity (1.0f);
    g.drawImageTransformed (lit, toArea);
    // A faint sheen from the top left corner and a dark edge go over the dots, as on a pane of
    // glass.
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha ((juce::uint8) 11), 0.0f, 0.0f,
                                             juce::Colours::white.withAlpha ((juce::uint8) 0), 0.35f * (float) W,
                                             (float) H, false));
    g.fillRect (area);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x80));
    g.drawRect (area, 1.0f);
}

} // namespace cv::ui
