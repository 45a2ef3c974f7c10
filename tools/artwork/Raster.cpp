/*
 * Turns drawing callbacks and hashed noise into float maps, softens them, and carries finished
 * float pictures out to 8-bit images and PNG files. Maps start in rasterise or noise, are smoothed
 * in place by blur and can be read between pixels by sample. Colour takes a separate path, where
 * pictures may be averaged down before toImage packs them. No state is kept between calls, so
 * equal seeds, sizes and radii repeat the same noise.
 */
#include "tools/artwork/Raster.h"

#include <algorithm>
#include <cmath>

namespace art
{

float Map::sample (float x, float y) const
{
    // A plain cast would truncate towards zero; floor keeps the weights in range for negatives, so
    // x = -0.25 gives column -1 with tx = 0.75.
    const float fx = std::floor (x), fy = std::floor (y);
    const int x0 = (int) fx, y0 = (int) fy;
    const float tx = x - fx, ty = y - fy;
    const float top = get (x0, y0) * (1.0f - tx) + get (x0 + 1, y0) * tx;
    const float bottom = get (x0, y0 + 1) * (1.0f - tx) + get (x0 + 1, y0 + 1) * tx;
    return top * (1.0f - ty) + bottom * ty;
}

Rgb hex (uint32_t rgb)
{
    return { (float) ((rgb >> 16) & 0xFF) / 255.0f, (float) ((rgb >> 8) & 0xFF) / 255.0f, (float) (rgb & 0xFF) / 255.0f };
}

float hash01 (int x, int y, uint32_t seed)
{
    uint32_t h = (uint32_t) x * 0x8DA6B343u ^ (uint32_t) y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    // Keeping 24 bits lets a float hold the value exactly, so the result stays below 1.
    return (float) (h >> 8) * (1.0f / 16777216.0f);
}

Map noise (int w, int h, uint32_t seed, float radius)
{
    Map m (w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.at (x, y) = hash01 (x, y, seed) * 2.0f - 1.0f;
    if (radius > 0.0f)
    {
        blur (m, radius);
        // Blurring shrinks the spread; bring it back to about [-1, 1].
        float peak = 1e-6f;
        // The peak is taken over the whole map, so changing its size can rescale every value.
        for (float s : m.v)
            peak = std::max (peak, std::abs (s));
        for (float& s : m.v)
            s /= peak;
    }
    return m;
}

namespace
{

// One box pass of half-width r along rows (stride 1) or columns (stride w).
void boxPass (std::vector<float>& v, std::vector<float>& tmp, int count, int length, int stride, int step, int r)
{
    // Samples in a line lie `step` apart and lines start `stride` apart; tmp needs at least
    // `length` entries.
    if (r <= 0)
        return;
    const float norm = 1.0f / (float) (2 * r + 1);
    for (int line = 0; line < count; ++line)
    {
        const size_t base = (size_t) line * (size_t) stride;
        // Indices past either end repeat the edge sample, so a constant map stays constant.
        auto value = [&] (int i) { return v[base + (size_t) std::clamp (i, 0, length - 1) * (size_t) step]; };
        double sum = 0.0;
        for (int i = -r; i <= r; ++i)
            sum += value (i);
        for (int i = 0; i < length; ++i)
        {
            // Results wait in tmp because the sliding window still has to subtract original
            // samples behind i.
            tmp[(size_t) i] = (float) (sum * norm);
            sum += value (i + r + 1) - value (i - r);
        }
        for (int i = 0; i < length; ++i)
            v[base + (size_t) i * (size_t) step] = tmp[(size_t) i];
    }
}

} // namespace

void blur (Map& m, float sigma)
{
    if (sigma <= 0.0f || m.w == 0 || m.h == 0)
        return;
    // Three boxes whose combined variance matches sigma^2.
    const double ideal = std::sqrt (12.0 * sigma * sigma / 3.0 + 1.0);
    // Box widths must be odd to stay centred. Sigma 1.2 gives ideal 2.6, so lower is 1, upper 3
    // and m3 0.84: one pass of width 1, which does nothing, then two of width 3.
    int lower = (int) std::floor (ideal);
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const double m3 = (12.0 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9.0) / (-4.0 * lower - 4.0);
    const int smaller = (int) std::lround (m3);
    std::vector<float> tmp ((size_t) std::max (m.w, m.h));
    for (int pass = 0; pass < 3; ++pass)
    {
        const int r = ((pass < smaller ? lower : upper) - 1) / 2;
        boxPass (m.v, tmp, m.h, m.w, m.w, 1, r);
        boxPass (m.v, tmp, m.w, m.h, 1, m.w, r);
    }
}

Map rasterise (int w, int h, float scale, const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::SingleChannel, w, h, true, juce::SoftwareImageType());
    {
        // The inner scope ends the drawing before the pixels are read back.
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        g.setColour (juce::Colours::white);
        draw (g);
    }
    Map m (w, h);
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.at (x, y) = (float) data.getPixelPointer (x, y)[0] / 255.0f;
    return m;
}

Picture downsample (const Picture& src, int factor)
{
    // Division drops leftover pixels: width 7 at factor 2 gives 3 columns.
    Picture out (src.w / factor, src.h / factor);
    const float k = 1.0f / (float) (factor * factor);
    for (int y = 0; y < out.h; ++y)
        for (int x = 0; x < out.w; ++x)
        {
            Rgba sum;
            for (int j = 0; j < factor; ++j)
                for (int i = 0; i < factor; ++i)
                {
                    const auto& p = src.at (x * factor + i, y * factor + j);
                    sum = { sum.r + p.r, sum.g + p.g, sum.b + p.b, sum.a + p.a };
                }
            out.at (x, y) = { sum.r * k, sum.g * k, sum.b * k, sum.a * k };
        }
    return out;
}

juce::Image toImage (const Picture& pic)
{
    juce::Image image (juce::Image::ARGB, pic.w, pic.h, true, juce::SoftwareImageType());
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    auto byte = [] (float v, int limit) { return (juce::uint8) std::clamp ((int) std::lround (v * 255.0f), 0, limit); };
    for (int y = 0; y < pic.h; ++y)
        for (int x = 0; x < pic.w; ++x)
        {
            const auto& p = pic.at (x, y);
            // PixelARGB holds premultiplied colour, so alpha is found first and caps each channel.
            const auto a = byte (p.a, 255);
            auto* dst = reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (x, y));
            dst->setARGB (a, byte (p.r, a), byte (p.g, a), byte (p.b, a));
        }
    return image;
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    // FileOutputStream appends to an existing file, so the old one must go first, even if writing
    // then fails.
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! out.openedOk())
        return false;
    juce::PNGImageFormat png;
    // Flushing before the status check brings out errors from bytes still buffered.
    return png.writeImageToStream (image, out) && (out.flush(), out.getStatus().wasOk());
}

} // namespace art
