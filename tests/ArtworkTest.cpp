// The panel's pictures: the committed files, what the plug-in embeds, and the generator that
// draws them.
#include "editor/Layout.h"

#include <BinaryData.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{

struct Picture
{
    const char* resource;
    const char* file;
    // In pixels; a knob strip stacks 61 square frames, so 132 wide gives 61 * 132 = 8052 high.
    int width, height;
};

// Every image of the panel: resource name, file name and pixel size.
const Picture kPictures[] = {
    { "face_png", "face.png", 3260, 1720 },
    { "wear_png", "wear.png", 3260, 1720 },
    { "knobL_png", "knobL.png", 132, 8052 },
    { "knobS_png", "knobS.png", 92, 5612 },
    { "toggle_0_png", "toggle_0.png", 48, 80 },
    { "toggle_1_png", "toggle_1.png", 48, 80 },
    { "toggle_2_png", "toggle_2.png", 48, 80 },
    { "fader_h_png", "fader_h.png", 76, 100 },
    { "fader_v_png", "fader_v.png", 92, 68 },
    { "key_up_png", "key_up.png", 104, 68 },
    { "key_down_png", "key_down.png", 104, 68 },
    { "key_lens_png", "key_lens.png", 48, 30 },
    { "step_up_png", "step_up.png", 112, 104 },
    { "step_down_png", "step_down.png", 112, 104 },
    { "step_lens_png", "step_lens.png", 52, 30 },
    { "led_on_png", "led_on.png", 40, 40 },
    { "led_off_png", "led_off.png", 40, 40 },
};

juce::File resources() { return juce::File (CORVANE_SOURCE_DIR).getChildFile ("resources"); }

// A file that is missing or can't be decoded gives a null image with width 0, not an exception.
juce::Image load (const char* file)
{
    return juce::ImageFileFormat::loadFrom (resources().getChildFile (file));
}

// Weighted brightness from 0 (black) to 1 (white). Alpha is left out, so callers that compare
// translucent pixels multiply it in themselves.
float luminance (juce::Colour c)
{
    return (0.2126f * c.getFloatRed() + 0.7152f * c.getFloatGreen() + 0.0722f * c.getFloatBlue());
}

TEST (Artwork, CommittedFilesAreTheEmbeddedImagesOfTheTable)
{
    // The loop below only looks up names from the table; the equal count is what catches an
    // embedded resource that the table lacks.
    EXPECT_EQ (BinaryData::namedResourceListSize, (int) std::size (kPictures));
    for (const auto& p : kPictures)
    {
        SCOPED_TRACE (p.file);
        int size = 0;
        const char* data = BinaryData::getNamedResource (p.resource, size);
        ASSERT_NE (data, nullptr);
        ASSERT_STREQ (BinaryData::getNamedResourceOriginalFilename (p.resource), p.file);

        juce::MemoryBlock committed;
        ASSERT_TRUE (resources().getChildFile (p.file).loadFileAsData (committed));
        EXPECT_EQ (committed, juce::MemoryBlock (data, (size_t) size));

        // An 8-bit RGBA PNG (IHDR: bit depth at byte 24, colour type 6 at byte 25).
        ASSERT_GT (size, 26);
        const auto* bytes = reinterpret_cast<const juce::uint8*> (data);
        // The PNG signature starts with a non-text byte, so the letters begin at offset 1. The
        // signature (8), chunk length (4), chunk type (4), width (4) and height (4) put the bit
        // depth at byte 24.
        EXPECT_EQ (juce::String (data + 1, 3), "PNG");
        EXPECT_EQ (bytes[24], 8);
        EXPECT_EQ (bytes[25], 6);

        const auto image = juce::ImageFileFormat::loadFrom (data, (size_t) size);
        EXPECT_EQ (image.getWidth(), p.width);
        EXPECT_EQ (image.getHeight(), p.height);
    }
}

TEST (Artwork, GeneratorReproducesTheCommittedFilesByteForByte)
{
    // This only reserves a unique path; the directory itself comes into being when the generator
    // writes there.
    const juce::TemporaryFile folder;
    juce::ChildProcess generator;
    ASSERT_TRUE (generator.start (juce::StringArray { CORVANE_ARTWORK_TOOL, folder.getFile().getFullPathName() }));
    // The output is drained before waiting, since a child that fills its pipe would block and
    // never exit. The text also explains a non-zero exit code below.
    const auto output = generator.readAllProcessOutput();
    ASSERT_TRUE (generator.waitForProcessToFinish (600000));
    ASSERT_EQ (generator.getExitCode(), 0u) << output;
    for (const auto& p : kPictures)
    {
        juce::MemoryBlock drawn, committed;
        ASSERT_TRUE (folder.getFile().getChildFile (p.file).loadFileAsData (drawn)) << p.file;
        ASSERT_TRUE (resources().getChildFile (p.file).loadFileAsData (committed)) << p.file;
        EXPECT_TRUE (drawn == committed) << p.file << " differs from what the generator draws (make artwork)";
    }
    // The directory has files in it by now, and the plain delete done by the TemporaryFile
    // destructor does not remove a filled directory.
    folder.getFile().deleteRecursively();
}

// The plate matches the layout: dark glass where every display sits, light paint around it.
TEST (Artwork, PlateHasDarkGlassExactlyAtTheDisplays)
{
    using namespace cv::layout;
    const auto face = load ("face.png");
    ASSERT_EQ (face.getWidth(), 2 * kDesignWidth);
    std::vector<Rect> windows { kScreen, kPresetWindow, kHelpWindow, kShapeWindow, kDestWindow };
    for (int t = 0; t < kNumRowHeaders; ++t)
        windows.push_back (rowHeader (t));
    // Takes design coordinates and reads the face at two pixels per unit: (1320, 650) reads pixel
    // (2640, 1300).
    auto at = [&] (float x, float y) { return luminance (face.getPixelAt ((int) (2 * x), (int) (2 * y))); };
    for (const auto& w : windows)
    {
        SCOPED_TRACE (juce::String (w.x) + ", " + juce::String (w.y));
        const float x0 = (float) w.x, y0 = (float) w.y, x1 = (float) (w.x + w.w), y1 = (float) (w.y + w.h);
        // Just inside every corner: glass.
        for (const auto& p : { juce::Point<float> { x0 + 1, y0 + 1 }, { x1 - 1, y0 + 1 }, { x0 + 1, y1 - 1 }, { x1 - 1, y1 - 1 } })
            EXPECT_LT (at (p.x, p.y), 0.08f) << p.x << ", " << p.y;
        // Beyond the bezel, left and right: the light plate.
        EXPECT_GT (at (x0 - 7, (y0 + y1) / 2), 0.45f);
        EXPECT_GT (at (x1 + 7, (y0 + y1) / 2), 0.45f);
    }
    // The plate is opaque everywhere and light where nothing sits (inside the SENDS section).
    for (int y = 0; y < face.getHeight(); y += 37)
        for (int x = 0; x < face.getWidth(); x += 41)
            ASSERT_EQ (face.getPixelAt (x, y).getAlpha(), 255) << x << ", " << y;
    EXPECT_GT (at (1320, 650), 0.5f);
}

// Where hands rub the plate (around knobs and keys, along the crossfader) the mask is darker
// than on the open plate.
TEST (Artwork, WearFollowsTheControls)
{
    const auto wear = load ("wear.png");
    // The mean of the mask over the design pixels of a box for which `inside` holds.
    auto mean = [&] (juce::Rectangle<float> box, auto inside) {
        // The loops walk image pixels, two per design unit, and hand `inside` the halved position,
        // so boxes and shapes are both given in design units. A 40 by 40 box visits 80 * 80 = 6400
        // pixels.
        double sum = 0.0;
        int n = 0;
        for (int y = (int) (2 * box.getY()); y < (int) (2 * box.getBottom()); ++y)
            for (int x = (int) (2 * box.getX()); x < (int) (2 * box.getRight()); ++x)
                if (inside (x / 2.0f, y / 2.0f))
                {
                    sum += wear.getPixelAt (x, y).getRed();
                    ++n;
                }
        // If no pixel is inside, the sum is 0 and the result is 0 instead of a division by zero.
        return sum / std::max (n, 1);
    };
    // Builds a predicate for `mean` that holds between two radii; an inner radius of 0 makes it a
    // full disc. It captures by value because the centre and radii are gone once this call
    // returns.
    auto ring = [] (float cx, float cy, float r0, float r1) {
        return [=] (float x, float y) {
            const float d = std::hypot (x - cx, y - cy);
            return d >= r0 && d <= r1;
        };
    };
    // The baseline for the checks below, taken at the spot the plate test uses as open paint. Each
    // worn area must average more than 40 levels darker: with 240 here, it has to stay below 200.
    const double open = mean ({ 1300, 630, 40, 40 }, ring (1320, 650, 0, 20));
    EXPECT_GT (open, 235.0);
    // The box is the square around the outer circle: 414 - 44 = 370 and 398 - 44 = 354, with sides
    // of 88. A smaller box would cut off part of the ring.
    EXPECT_LT (mean ({ 370, 354, 88, 88 }, ring (414, 398, 32, 44)), open - 40.0) << "around the CUTOFF knob";
    EXPECT_LT (mean ({ 1311, 772, 24, 24 }, ring (1323, 784, 0, 12)), open - 40.0) << "along the crossfader";
    // The region measured is a frame from 1 to 5 units outside the key, so the area of the key
    // itself does not enter the mean.
    const juce::Rectangle<float> key (40, 254, 40, 22);
    EXPECT_LT (mean (key.expanded (5), [&] (float x, float y) { return ! key.expanded (1).contains (x, y); }), open - 40.0)
        << "around the TRACK 1 key";
}

// A film strip is one photographed knob turned: the light and the shadow around it stay put,
// only the cap turns, and the small strip is the large one scaled.
TEST (Artwork, KnobFramesTurnOnlyTheCap)
{
    for (const auto* file : { "knobL.png", "knobS.png" })
    {
        SCOPED_TRACE (file);
        const auto strip = load (file);
        const int w = strip.getWidth();
        ASSERT_EQ (strip.getHeight(), 61 * w);
        int changedInside = 0;
        for (int f = 1; f < 61; ++f)
            for (int y = 0; y < w; ++y)
                for (int x = 0; x < w; ++x)
                {
                    // Distance of the pixel's centre from the frame's centre, as a fraction of
                    // half the width: 1 at the middle of an edge, about 1.4 in a corner. For a
                    // 132-pixel frame the 0.85 limit lies at 56.1 pixels.
                    const float r = std::hypot (x + 0.5f - w / 2.0f, y + 0.5f - w / 2.0f) / (w / 2.0f);
                    // Each frame is compared with frame 0, not with the one before it. Frame f
                    // starts at row f * w, so frame 5 of the large strip starts at row 660.
                    const auto a = strip.getPixelAt (x, y), b = strip.getPixelAt (x, f * w + y);
                    if (r > 0.85f)
                        ASSERT_EQ (a.getARGB(), b.getARGB()) << "frame " << f << " at " << x << ", " << y;
                    else if (a != b)
                        ++changedInside;
                }
        // A strip of 61 identical frames would pass the check above, so the cap must also change:
        // by more than w / 2 pixels a frame on average, which is 3960 in all for w = 132.
        EXPECT_GT (changedInside, 60 * w / 2);
    }

    const auto large = load ("knobL.png"), small = load ("knobS.png");
    for (const int f : { 0, 30, 60 })
    {
        // The first, middle and last frames stand for the whole strip; frame 30 is cut out at row
        // 3960.
        const auto scaled = large.getClippedImage ({ 0, f * 132, 132, 132 }).rescaled (92, 92, juce::Graphics::highResamplingQuality);
        double diff = 0.0;
        for (int y = 0; y < 92; ++y)
            for (int x = 0; x < 92; ++x)
                diff += std::abs (luminance (scaled.getPixelAt (x, y)) * scaled.getPixelAt (x, y).getFloatAlpha()
                                  - luminance (small.getPixelAt (x, f * 92 + y)) * small.getPixelAt (x, f * 92 + y).getFloatAlpha());
        // Brightness was weighted by alpha, so the hidden colour of transparent pixels does not
        // count. The limit is on the mean over the frame's 8464 pixels, which leaves room for
        // small resampling differences.
        EXPECT_LT (diff / (92.0 * 92.0), 0.03) << "frame " << f;
    }
}

// A pressed key sits visibly lower than a released one and casts less shadow.
TEST (Artwork, PressedKeysSitLower)
{
    for (const auto& [up, down] : { std::pair { "key_up.png", "key_down.png" }, std::pair { "step_up.png", "step_down.png" } })
    {
        SCOPED_TRACE (up);
        const auto released = load (up), pressed = load (down);
        // Goes down the centre column to the first fully opaque pixel, passing over translucent
        // shadow and soft edges; -1 if the column has none.
        auto topOfFace = [] (const juce::Image& image) {
            for (int y = 0; y < image.getHeight(); ++y)
                if (image.getPixelAt (image.getWidth() / 2, y).getAlpha() == 255)
                    return y;
            return -1;
        };
        // Adds up the alpha of the pixels that are not fully opaque, so the solid face does not
        // count and a wider or denser shadow gives a larger sum.
        auto shadow = [] (const juce::Image& image) {
            double s = 0.0;
            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    if (const int a = image.getPixelAt (x, y).getAlpha(); a < 255)
                        s += a;
            return s;
        };
        // Rows count downwards, so a larger index means a lower face.
        EXPECT_GT (topOfFace (pressed), topOfFace (released));
        EXPECT_LT (shadow (pressed), shadow (released));
    }
}

} // namespace
