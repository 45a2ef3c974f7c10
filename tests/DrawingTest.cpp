// The editor's drawing helpers: embedded images, lettering, letter-spaced text and sprites.
#include "editor/Drawing.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

namespace
{

using cv::ui::asset;
using cv::ui::drawSprite;

// White at full alpha, so after drawing, the canvas alpha depends only on where the sprite landed
// and on the opacity it was drawn with.
juce::Image opaque (int w, int h)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    image.clear (image.getBounds(), juce::Colours::white);
    return image;
}

// The last argument clears the pixels to zero, so any alpha found later was put there by the call
// under test.
juce::Image transparent (int w, int h)
{
    return juce::Image (juce::Image::ARGB, w, h, true);
}

int alphaAt (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getAlpha();
}

TEST (Assets, AreDecodedOnceAndShared)
{
    // Both handles stay alive together, so the pixel data pointers compared at the end belong to
    // two live images.
    const auto first = asset ("knobL");
    const auto second = asset ("knobL");
    ASSERT_TRUE (first.isValid());
    EXPECT_EQ (first.getWidth(), 132);
    EXPECT_EQ (first.getHeight(), 8052);
    // The same pixels, not a copy.
    EXPECT_EQ (first.getPixelData(), second.getPixelData());
}

TEST (Assets, UnknownNamesGiveNullImages)
{
    // Lookup takes the bare, case-sensitive name: the resource identifier with its suffix, the
    // upper-case spelling and the file name must all miss.
    for (const char* name : { "nothing", "", "knobL_png", "KNOBL", "face.png" })
        EXPECT_TRUE (asset (name).isNull()) << name;
}

TEST (Assets, NamedResourceLookupRefusesUnknownNames)
{
    // This lookup wants identifiers such as face_png, so "knobL", which asset() accepts, is
    // refused here.
    for (const char* name : { "nothing", "", "knobL", "face.png" })
    {
        // A non-zero start shows that a failed lookup writes 0 itself rather than leaving the
        // caller's value alone.
        int size = 123;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr) << name;
        EXPECT_EQ (size, 0) << name;
        EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (name), nullptr) << name;
    }
    int size = 0;
    EXPECT_NE (BinaryData::getNamedResource ("face_png", size), nullptr);
    EXPECT_GT (size, 0);
}

TEST (DrawSprite, DrawsAtHalfSizeCentredAndClampsOpacity)
{
    const auto sprite = opaque (20, 20);
    auto canvas = transparent (40, 40);
    {
        // The context lives in its own block so that drawing has ended before the pixels are read.
        juce::Graphics g (canvas);
        drawSprite (g, sprite, { 20.0f, 20.0f }, 1.7f);
    }
    // A 10 x 10 square from (15, 15), fully opaque.
    EXPECT_EQ (alphaAt (canvas, 15, 15), 255);
    // Half of 20 is 10, centred on 20, so the square covers pixels 15 to 24 on each axis. The
    // checks take the first and last pixel inside, then columns 14 and 25 just outside.
    EXPECT_EQ (alphaAt (canvas, 24, 24), 255);
    EXPECT_EQ (alphaAt (canvas, 14, 20), 0);
    EXPECT_EQ (alphaAt (canvas, 25, 20), 0);
}

TEST (DrawSprite, DrawsNothingAtZeroOpacityOrWithoutAnImage)
{
    auto canvas = transparent (40, 40);
    {
        juce::Graphics g (canvas);
        // Zero opacity, negative opacity and a null image all draw on the same canvas, so a single
        // scan covers the three cases.
        drawSprite (g, opaque (20, 20), { 20.0f, 20.0f }, 0.0f);
        drawSprite (g, opaque (20, 20), { 20.0f, 20.0f }, -1.0f);
        drawSprite (g, juce::Image(), { 20.0f, 20.0f }, 1.0f);
    }
    // Every pixel is checked, not just the target square, so a stray mark elsewhere fails too.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ (alphaAt (canvas, x, y), 0) << x << ", " << y;
}

TEST (DrawSprite, PartialOpacityAndTheContextAfterwards)
{
    auto canvas = transparent (40, 40);
    {
        juce::Graphics g (canvas);
        // The sprite covers pixels 5 to 14 on both axes, well clear of the rectangle drawn from
        // (30, 30).
        drawSprite (g, opaque (20, 20), { 10.0f, 10.0f }, 0.5f);
        // The context's opacity is back to 1 for whatever comes next.
        g.setColour (juce::Colours::black);
        g.fillRect (30, 30, 4, 4);
    }
    // Half of 255 is 127.5, which may end up as 127 or 128, hence the tolerance of one.
    EXPECT_NEAR (alphaAt (canvas, 10, 10), 128, 1);
    EXPECT_EQ (alphaAt (canvas, 31, 31), 255);
}

TEST (StencilFont, CoversEveryCharacterOfTheLegend)
{
    // Every character the printed legend uses, including the key labels' division and
    // multiplication signs.
    const auto text = juce::String::fromUTF8 ("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/()+-.\xc3\xb7\xc3\x97");
    const auto font = cv::ui::stencilFont (16.0f);
    auto typeface = font.getTypefacePtr();
    ASSERT_NE (typeface, nullptr);
    // Iterating a juce::String yields whole characters, so the two-byte division and
    // multiplication signs each count as one.
    for (auto c : text)
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        font.getGlyphPositions (juce::String::charToString (c), glyphs, offsets);
        ASSERT_EQ (glyphs.size(), 1);
        juce::Path outline;
        // A glyph number alone doesn't prove the character exists in the face; an outline with
        // something in it does.
        typeface->getOutlineForGlyph (glyphs[0], outline);
        EXPECT_FALSE (outline.isEmpty()) << "no glyph for " << juce::String::charToString (c);
        // getGlyphPositions returns one more offset than glyphs, so offsets[1] is the advance of
        // this single character. Zero would stack it under the next letter.
        EXPECT_GT (offsets[1], 0.0f);
    }
}

TEST (StencilFont, CapitalsStandAsTallAsTheIntendedFace)
{
    // An installed face brings its own proportions, so the ratio below can only be held against
    // the embedded one.
    const auto installed = juce::Font::findAllTypefaceNames();
    if (installed.contains ("DIN Condensed") || installed.contains ("Bahnschrift"))
        GTEST_SKIP() << "a named face is installed; the embedded one is not used";
    // The legend's 7-pixel title squares match the capitals of its 16-pixel titles.
    for (const float height : { 11.0f, 16.0f, 32.0f })
    {
        juce::GlyphArrangement glyphs;
        // An H has flat ends at the baseline and the capital line, so its bounds give the capital
        // height without the overshoot of round letters.
        glyphs.addLineOfText (cv::ui::stencilFont (height), "H", 0.0f, 0.0f);
        juce::Path capital;
        glyphs.createPath (capital);
        // The tolerance grows with the height: 7 ± 0.16 pixels at 16, and 14 ± 0.32 at 32.
        EXPECT_NEAR (capital.getBounds().getHeight(), height * 7.0f / 16.0f, 0.01f * height) << height;
    }
    // Out-of-range heights are limited rather than passed on.
    EXPECT_GT (cv::ui::stencilFont (0.0f).getHeight(), 0.0f);
    EXPECT_LT (cv::ui::stencilFont (1.0e9f).getHeight(), 1.0e5f);
}

TEST (DrawTracked, SpacesLettersAndRestoresTheFont)
{
    auto canvas = transparent (300, 40);
    juce::Graphics g (canvas);
    const auto font = cv::ui::stencilFont (16.0f);
    g.setFont (font);
    g.setColour (juce::Colours::black);

    // Redraws the word on a cleared canvas and returns the last column holding ink. The text is
    // left-aligned, so its start stays put and extra tracking shows up only at the right edge. An
    // empty canvas gives 0.
    auto inkWidth = [&] (float tracking) {
        canvas.clear (canvas.getBounds());
        cv::ui::drawTracked (g, "TRACK", { 0.0f, 0.0f, 300.0f, 40.0f }, juce::Justification::centredLeft, tracking);
        int right = 0;
        // Columns are visited in rising order, so the last assignment is the rightmost one.
        for (int x = 0; x < 300; ++x)
            for (int y = 0; y < 40; ++y)
                if (alphaAt (canvas, x, y) > 0)
                    right = x;
        return right;
    };
    const int plain = inkWidth (0.0f), spaced = inkWidth (0.3f);
    // Four gaps of 0.3 x the font's height more.
    EXPECT_NEAR (spaced - plain, 4 * 0.3f * font.getHeight(), 2.0f);
    EXPECT_EQ (g.getCurrentFont(), font);
}

} // namespace
