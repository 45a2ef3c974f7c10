#include "editor/Drawing.h"

#include <BinaryData.h>
#include <CorvaneFonts.h>

#include <map>
#include <mutex>

namespace cv::ui
{

namespace
{

// Shorter data cannot hold a recognisable image header.
constexpr int kMinImageBytes = 5;

// The legend's 7-pixel title squares stand as tall as the capitals of its 16-pixel titles: the
// intended face's capitals are 7/16 of its nominal height.
constexpr float kCapHeightPerHeight = 7.0f / 16.0f;

// Bahnschrift runs larger than DIN Condensed at the same nominal height.
constexpr float kBahnschriftScale = 0.86f;

enum class Lettering
{
    dinCondensed,
    bahnschrift,
    embedded
};

Lettering installedLettering()
{
    static const Lettering lettering = [] {
        const auto names = juce::Font::findAllTypefaceNames();
        if (names.contains ("DIN Condensed"))
            return Lettering::dinCondensed;
        if (names.contains ("Bahnschrift"))
            return Lettering::bahnschrift;
        return Lettering::embedded;
    }();
    return lettering;
}

// The outline and advance of one character of a typeface, in its own units.
struct Glyph
{
    juce::Path outline;
    float advance = 0.0f;
};

Glyph glyphOf (juce::Typeface& typeface, juce::juce_wchar c)
{
    Glyph g;
    juce::Array<int> indexes;
    juce::Array<float> offsets;
    typeface.getGlyphPositions (juce::String::charToString (c), indexes, offsets);
    if (! indexes.isEmpty())
    {
        typeface.getOutlineForGlyph (indexes.getFirst(), g.outline);
        g.advance = offsets[1];
    }
    return g;
}

// OSP-DIN's printable ASCII characters, plus the division and multiplication signs the legend
// prints ("BPM ÷2"), which the face lacks: drawn from its own hyphen, full stop and plus.
juce::Typeface::Ptr letteringFace()
{
    auto din = juce::Typeface::createSystemTypefaceFor (CorvaneFonts::OSPDIN_ttf, (size_t) CorvaneFonts::OSPDIN_ttfSize);
    auto* face = new juce::CustomTypeface();
    face->setCharacteristics ("OSP-DIN", "Regular", din->getAscent(), L' ');
    face->addGlyphsFromOtherTypeface (*din, 32, 95);

    const auto plus = glyphOf (*din, '+'), hyphen = glyphOf (*din, '-'), dot = glyphOf (*din, '.');
    const auto centre = plus.outline.getBounds().getCentre();

    juce::Path times (plus.outline);
    times.applyTransform (juce::AffineTransform::rotation (juce::MathConstants<float>::pi / 4.0f, centre.x, centre.y));
    face->addGlyph (0x00D7, times, plus.advance);

    juce::Path divide;
    const auto bar = hyphen.outline.getBounds(), point = dot.outline.getBounds();
    divide.addPath (hyphen.outline, juce::AffineTransform::translation (centre.x - bar.getCentreX(), centre.y - bar.getCentreY()));
    const float gap = bar.getHeight() * 0.9f + point.getHeight() * 0.5f;
    for (const float side : { -1.0f, 1.0f })
        divide.addPath (dot.outline, juce::AffineTransform::translation (centre.x - point.getCentreX(),
                                                                        centre.y + side * gap - point.getCentreY()));
    face->addGlyph (0x00F7, divide, plus.advance);
    return face;
}

// The lettering face and the factor that gives its capitals the intended height.
struct EmbeddedFace
{
    juce::Typeface::Ptr typeface;
    float scale = 1.0f;
};

const EmbeddedFace& embeddedFace()
{
    static const EmbeddedFace face = [] {
        EmbeddedFace f;
        f.typeface = letteringFace();
        const float capHeight = glyphOf (*f.typeface, 'H').outline.getBounds().getHeight();
        if (capHeight > 0.0f)
            f.scale = kCapHeightPerHeight / capHeight;
        return f;
    }();
    return face;
}

// The decoded images, one slot per resource. Each slot has a lock of its own, so that two
// threads (the editor's first window, and the decoding that a new instance starts ahead of it)
// never decode the same image twice, while different images decode side by side.
struct AssetSlot
{
    std::mutex lock;
    juce::Image image;
};

std::mutex slotsLock;
std::map<juce::String, AssetSlot>& slots()
{
    static std::map<juce::String, AssetSlot> all;
    return all;
}

AssetSlot& slotOf (const juce::String& name)
{
    const std::lock_guard<std::mutex> hold (slotsLock);
    return slots()[name]; // a map's elements stay where they are as it grows
}

// The plate's face is opaque: kept without its alpha channel, it takes three quarters of the
// memory and draws the same pixels.
juce::Image withoutAlphaWhenOpaque (const juce::String& name, juce::Image image)
{
    return name == "face" && image.isValid() ? image.convertedToFormat (juce::Image::RGB) : image;
}

} // namespace

juce::Image asset (const juce::String& name)
{
    const auto resource = name + "_png";
    // The generated lookup goes by a hash of the name alone; the list of names makes sure a
    // name it does not hold never picks another image.
    if (BinaryData::getNamedResourceOriginalFilename (resource.toRawUTF8()) == nullptr)
        return {};
    int size = 0;
    const char* data = BinaryData::getNamedResource (resource.toRawUTF8(), size);
    if (data == nullptr || size < kMinImageBytes)
        return {};
    auto& slot = slotOf (name);
    const std::lock_guard<std::mutex> hold (slot.lock);
    if (slot.image.isNull())
        slot.image = withoutAlphaWhenOpaque (name, juce::ImageFileFormat::loadFrom (data, (size_t) size));
    return slot.image;
}

void releaseUnusedAssets()
{
    const std::lock_guard<std::mutex> hold (slotsLock);
    for (auto& [name, slot] : slots())
    {
        const std::lock_guard<std::mutex> holdSlot (slot.lock);
        if (slot.image.isValid() && slot.image.getReferenceCount() <= 1)
            slot.image = {};
    }
}

bool isDecoded (const juce::String& name)
{
    auto& slot = slotOf (name);
    const std::lock_guard<std::mutex> hold (slot.lock);
    return slot.image.isValid();
}

double decodedAssetMegabytes()
{
    const std::lock_guard<std::mutex> hold (slotsLock);
    double bytes = 0.0;
    for (auto& [name, slot] : slots())
    {
        const std::lock_guard<std::mutex> holdSlot (slot.lock);
        if (slot.image.isValid())
        {
            const juce::Image::BitmapData pixels (slot.image, juce::Image::BitmapData::readOnly);
            bytes += (double) pixels.lineStride * slot.image.getHeight();
        }
    }
    return bytes / (1024.0 * 1024.0);
}

juce::Font stencilFont (float height)
{
    height = juce::jlimit (0.1f, 10000.0f, height);
    switch (installedLettering())
    {
        case Lettering::dinCondensed: return juce::Font ("DIN Condensed", "Bold", height);
        case Lettering::bahnschrift: return juce::Font ("Bahnschrift", "SemiBold Condensed", kBahnschriftScale * height);
        case Lettering::embedded: break;
    }
    const auto& face = embeddedFace();
    return juce::Font (face.typeface).withHeight (height * face.scale);
}

void drawTracked (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                  juce::Justification justification, float tracking)
{
    const auto previous = g.getCurrentFont();
    g.setFont (previous.withExtraKerningFactor (tracking));
    g.drawText (text, area, justification, false);
    g.setFont (previous);
}

void drawSprite (juce::Graphics& g, const juce::Image& image, juce::Point<float> centre, float opacity)
{
    if (opacity <= 0.0f || image.isNull())
        return;
    g.setOpacity (std::min (opacity, 1.0f));
    const float w = (float) image.getWidth(), h = (float) image.getHeight();
    g.drawImageTransformed (image, juce::AffineTransform::scale (0.5f).translated (centre.x - w / 4.0f, centre.y - h / 4.0f));
    g.setOpacity (1.0f);
}

} // namespace cv::ui
