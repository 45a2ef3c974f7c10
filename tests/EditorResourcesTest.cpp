// The editor's images decoded ahead of its window, and its legend printed once per process:
// what a host's instance prepares must give the very panel an instance without it draws, and
// must let go of what no window needs any more.
#include "editor/Drawing.h"
#include "editor/EditorResources.h"
#include "editor/Panel.h"
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace
{

// The caller owns the editor. The processor hands back its active editor while one exists, so an
// earlier one must be destroyed before its processor is asked again, or two pointers would own the
// same object.
std::unique_ptr<CorvaneEditor> open (CorvaneProcessor& p)
{
    return std::unique_ptr<CorvaneEditor> (dynamic_cast<CorvaneEditor*> (p.createEditorIfNeeded()));
}

// Compares every third column of every seventh row, which keeps large images quick but can miss a
// difference between the sampled points. Images of different size are never the same.
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); y += 7)
        for (int x = 0; x < a.getWidth(); x += 3)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

TEST (EditorResources, AHostInstancePrintsTheSameLegendAndThenLetsTheWearPlateGo)
{
    CorvaneProcessor plain;
    auto plainEditor = open (plain);
    // A deep copy, so the reference keeps its own pixels once this editor is gone.
    const auto expected = plainEditor->panel->print.createCopy();
    // The editor goes first, so that nothing it held still counts as in use when the assets are
    // released.
    plainEditor.reset();
    cv::ui::releaseUnusedAssets();
    ASSERT_FALSE (cv::ui::isDecoded ("wear")) << "an editor without prepared resources keeps nothing";

    CorvaneProcessor host, second;
    host.prepareEditorResources();
    second.prepareEditorResources();
    ASSERT_EQ (host.editorResources, second.editorResources) << "one set serves every instance";
    auto first = open (host);
    // The reference is a separate copy, so colours are compared here. Further down, == on images
    // asks whether they share the same pixel data.
    EXPECT_TRUE (samePixels (first->panel->print, expected));

    // Waiting comes before releasing, so a decode still under way cannot bring an image back after
    // the release.
    host.editorResources->waitUntilDecoded();
    cv::ui::releaseUnusedAssets();
    EXPECT_FALSE (cv::ui::isDecoded ("wear")) << "no later window needs the wear plate";
    EXPECT_TRUE (cv::ui::isDecoded ("face"));
    EXPECT_TRUE (cv::ui::isDecoded ("knobL"));

    // A window of the other instance, and a reopened one, take the printed legend as it is.
    auto other = open (second);
    EXPECT_TRUE (other->panel->print == first->panel->print);
    // The old window must be closed first, otherwise open() would return the same editor a second
    // time.
    first.reset();
    first = open (host);
    EXPECT_TRUE (first->panel->print == other->panel->print);
    EXPECT_FALSE (cv::ui::isDecoded ("wear"));
}

TEST (EditorResources, TheLastInstanceTakesTheImagesWithIt)
{
    {
        CorvaneProcessor host;
        host.prepareEditorResources();
        host.editorResources->waitUntilDecoded();
        // Shows the image really was decoded, so its absence after the block means it was let go.
        EXPECT_TRUE (cv::ui::isDecoded ("face"));
    }
    cv::ui::releaseUnusedAssets();
    EXPECT_FALSE (cv::ui::isDecoded ("face"));
    EXPECT_FALSE (cv::ui::isDecoded ("knobS"));
}

TEST (EditorResources, ThreadsAskingForOneImageGetOneDecodedImage)
{
    // Drops a knobL left over from an earlier test if nothing holds it, so that the two requests
    // can meet on the first decode.
    cv::ui::releaseUnusedAssets();
    juce::Image a, b;
    // The thread writes only a and the test only b; a is read after the join, so the two variables
    // need no lock.
    std::thread other ([&a] { a = cv::ui::asset ("knobL"); });
    b = cv::ui::asset ("knobL");
    other.join();
    ASSERT_TRUE (a.isValid());
    EXPECT_TRUE (a == b) << "both callers hold the same pixels, decoded once";
}

TEST (EditorResources, TheOpaqueFaceIsKeptWithoutAlphaAndLosesNothing)
{
    const auto face = cv::ui::asset ("face");
    int size = 0;
    const char* data = BinaryData::getNamedResource ("face_png", size);
    // Decoded straight from the embedded bytes, bypassing asset(), as an independent reference.
    const auto decoded = juce::ImageFileFormat::loadFrom (data, (size_t) size);
    EXPECT_EQ (face.getFormat(), juce::Image::RGB);
    // Pixels of an RGB image read as fully opaque, so a sampled pixel of the source with any
    // transparency would fail this comparison.
    EXPECT_TRUE (samePixels (face, decoded));
}

} // namespace
