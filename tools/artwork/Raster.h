#pragma once

// Float pictures and maps for the artwork generator, and the few operations it needs on them.
// Everything here is deterministic: integer hashing for noise, fixed-order loops, no threads.

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace art
{

// A single-channel float image (heights, masks, noise).
struct Map
{
    int w = 0, h = 0;
    std::vector<float> v;

    Map() = default;
    Map (int width, int height, float fill = 0.0f) : w (width), h (height), v ((size_t) width * (size_t) height, fill) {}

    float& at (int x, int y) { return v[(size_t) y * (size_t) w + (size_t) x]; }
    float at (int x, int y) const { return v[(size_t) y * (size_t) w + (size_t) x]; }
    // Clamped to the edge.
    float get (int x, int y) const { return at (juce::jlimit (0, w - 1, x), juce::jlimit (0, h - 1, y)); }
    // Bilinear, clamped to the edge.
    float sample (float x, float y) const;
};

struct Rgb
{
    float r = 0, g = 0, b = 0;
};

inline Rgb operator* (Rgb c, float k) { return { c.r * k, c.g * k, c.b * k }; }
inline Rgb operator* (Rgb a, Rgb b) { return { a.r * b.r, a.g * b.g, a.b * b.b }; }
inline Rgb operator+ (Rgb a, Rgb b) { return { a.r + b.r, a.g + b.g, a.b + b.b }; }
inline Rgb mix (Rgb a, Rgb b, float t) { return a * (1.0f - t) + b * t; }
// 0xRRGGBB as a colour with channels 0..1.
Rgb hex (uint32_t rgb);

// Premultiplied RGBA, channels 0..1.
struct Rgba
{
    float r = 0, g = 0, b = 0, a = 0;
};

// A colour picture with premultiplied alpha.
struct Picture
{
    int w = 0, h = 0;
    std::vector<Rgba> px;

    Picture() = default;
    Picture (int width, int height) : w (width), h (height), px ((size_t) width * (size_t) height) {}
    Rgba& at (int x, int y) { return px[(size_t) y * (size_t) w + (size_t) x]; }
    const Rgba& at (int x, int y) const { return px[(size_t) y * (size_t) w + (size_t) x]; }
};

// Source-over of a premultiplied colour onto a pixel.
inline void over (Rgba& dst, const Rgba& src)
{
    const float k = 1.0f - src.a;
    dst = { src.r + dst.r * k, src.g + dst.g * k, src.b + dst.b * k, src.a + dst.a * k };
}

// A repeatable value in [0, 1) for an integer position and seed.
float hash01 (int x, int y, uint32_t seed);

// Noise in [-1, 1], smoothed by a blur of the given radius (0: white noise).
Map noise (int w, int h, uint32_t seed, float radius);

// An approximately Gaussian blur (three box passes) with standard deviation sigma.
void blur (Map& m, float sigma);

// Draws with JUCE's software renderer into a single-channel mask of w x h, coordinates scaled
// by `scale` (so shapes can be given in design pixels); returns coverage 0..1.
Map rasterise (int w, int h, float scale, const std::function<void (juce::Graphics&)>& draw);

// The mean of every factor x factor block.
Picture downsample (const Picture& src, int factor);

// Premultiplied 8-bit ARGB with channels rounded to nearest.
juce::Image toImage (const Picture& pic);

// Writes an 8-bit RGBA PNG, replacing the file; false when it cannot be written.
bool writePng (const juce::Image& image, const juce::File& file);

inline float smoothstep (float e0, float e1, float x)
{
    const float t = juce::jlimit (0.0f, 1.0f, (x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}

} // namespace art
