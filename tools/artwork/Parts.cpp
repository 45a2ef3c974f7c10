// The moving parts of the panel: knobs, lever switches, fader caps, keys, lenses and lamps.
#include "tools/artwork/Artwork.h"
#include "tools/artwork/Shading.h"

#include <algorithm>
#include <cmath>

namespace art
{

namespace
{

constexpr float kPi = 3.14159265358979f;

// Materials, shared so every part reads as the same instrument.
const Material kBlackPlastic { hex (0x141312), 0.40f, 18.0f, 0.10f, { 1, 1, 1 } };
const Material kSpunAluminium { hex (0x8A8884), 0.15f, 30.0f, 0.16f, hex (0xE8E6E2), 0.34f, 90.0f };
const Material kAluminiumEdge { hex (0x8A8885), 0.60f, 40.0f, 0.55f, hex (0xEEECE8) };
const Material kEngraving { hex (0x0E0D0C), 0.10f, 10.0f, 0.02f, { 1, 1, 1 } };
const Material kWhitePaint { hex (0xE6E1D6), 0.20f, 18.0f, 0.04f, { 1, 1, 1 } };
const Material kChrome { hex (0x202020), 0.90f, 90.0f, 1.05f, hex (0xF2F0EC) };
const Material kNickel { hex (0x4A4845), 0.60f, 50.0f, 0.70f, hex (0xE0DDD6) };
const Material kBlackOxide { hex (0x1A1918), 0.25f, 20.0f, 0.15f, { 1, 1, 1 } };
const Material kKeyPlastic { hex (0x2A2826), 0.18f, 14.0f, 0.06f, { 1, 1, 1 } };
const Material kSmokedGlass { hex (0x140806), 0.80f, 70.0f, 0.30f, hex (0xFFE8D8) };
const Material kLampGlass { hex (0x3A0E04), 0.90f, 80.0f, 0.35f, hex (0xFFEEDD) };

const Rgb kLampOrange = hex (0xFF7A1C);
const Rgb kLampWhite = hex (0xFFD9A8);

float clamp01 (float v) { return std::clamp (v, 0.0f, 1.0f); }

// Distance from p to a rounded rectangle centred at the origin with half sizes (hx, hy) and
// corner radius rad; negative inside.
float roundedBox (float px, float py, float hx, float hy, float rad)
{
    const float qx = std::abs (px) - hx + rad, qy = std::abs (py) - hy + rad;
    const float ox = std::max (qx, 0.0f), oy = std::max (qy, 0.0f);
    return std::sqrt (ox * ox + oy * oy) + std::min (std::max (qx, qy), 0.0f) - rad;
}

// Height of a body with a rounded top edge: `top` inside, falling over `edge` pixels to `base`
// at its outline (d = signed distance to the outline).
float pillow (float d, float top, float base, float edge)
{
    if (d >= 0.0f)
        return base;
    const float t = clamp01 (-d / edge);
    return base + (top - base) * std::sqrt (1.0f - (1.0f - t) * (1.0f - t));
}

Surfel surface (int part, float height, const Material& m)
{
    Surfel s;
    s.covered = true;
    s.part = part;
    s.height = height;
    s.material = &m;
    s.albedo = m.albedo;
    return s;
}

//==============================================================================
// Knob: a black fluted skirt under a spun aluminium cap with an engraved pointer line, and a
// white mark on the skirt. Only the cap turns: the flutes and marks follow the angle, the light,
// the cap's spun highlight and the shadow do not.

// Fine concentric rings of a spun finish: smooth noise along the radius (in pixels), -0.5..0.5.
float spunRings (float radius)
{
    const float u = radius * 1.7f, i = std::floor (u), t = u - i;
    const float a = hash01 ((int) i, 0, 77u), b = hash01 ((int) i + 1, 0, 77u);
    return a + (b - a) * t * t * (3.0f - 2.0f * t) - 0.5f;
}

Surfel knobAt (float x, float y, float centre, float R, float angle)
{
    const float dx = x - centre, dy = y - centre;
    const float r = std::sqrt (dx * dx + dy * dy) / R;
    if (r > 1.0f)
        return {};
    const float phi = std::atan2 (dx, -dy);       // clockwise from 12 o'clock
    const float psi = phi - angle;                // relative to the pointer
    const float along = r * std::cos (psi), across = std::abs (r * std::sin (psi));

    constexpr float capEdge = 0.70f, skirtTop = 0.76f;
    if (r < capEdge)
    {
        auto s = surface (1, (0.60f - 0.025f * r * r) * R, kSpunAluminium);
        s.grainX = -dy;
        s.grainY = dx; // spun: grooves run around the centre
        s.albedo = s.albedo * (1.0f + 0.10f * spunRings (r * R));
        if (along > 0.16f && across < 0.032f && along < capEdge - 0.02f)
        {
            s = surface (1, (0.585f - 0.025f * r * r) * R, kEngraving);
            s.occlusion = 0.7f;
        }
        return s;
    }
    if (r < skirtTop)
    {
        const float t = (r - capEdge) / (skirtTop - capEdge);
        return surface (1, (0.588f - 0.07f * t * t) * R, kAluminiumEdge);
    }
    // The skirt: a steep cone with 24 flutes, its lower edge rounded onto the plate.
    const float t = (r - skirtTop) / (1.0f - skirtTop);
    const float flute = std::cos (24.0f * psi);
    const float fluteDepth = 0.022f * std::sin (kPi * std::min (1.0f, t * 1.15f));
    float h = 0.50f - 0.36f * std::pow (t, 1.25f) + fluteDepth * flute;
    if (t > 0.86f)
        h -= 0.30f * (t - 0.86f) / 0.14f * (t - 0.86f) / 0.14f * 0.5f;
    auto s = surface (2, h * R, kBlackPlastic);
    s.occlusion = 0.82f + 0.18f * (0.5f + 0.5f * flute);
    if (along > 0.0f && across < 0.035f && t < 0.9f)
    {
        s.material = &kWhitePaint;
        s.albedo = kWhitePaint.albedo;
    }
    return s;
}

//==============================================================================
// Lever switch: a chrome bat lever out of a nickel bushing and hex nut on a black washer.

Surfel lever (float x, float y, int position)
{
    constexpr float cx = 24.0f, cy = 40.0f;
    const float dx = x - cx, dy = y - cy;
    const float r = std::sqrt (dx * dx + dy * dy);
    Surfel best;
    auto consider = [&best] (const Surfel& s) {
        if (s.covered && (! best.covered || s.height > best.height))
            best = s;
    };

    // Washer and hex nut (flats top and bottom, 19 pixels across the flats).
    if (r < 15.0f)
        consider (surface (1, 1.2f - 0.6f * smoothstep (13.5f, 15.0f, r), kBlackOxide));
    const float hexDist = std::max (std::abs (dy), std::abs (dx) * 0.8660254f + std::abs (dy) * 0.5f);
    if (hexDist < 11.0f)
        consider (surface (2, 4.0f - 2.2f * smoothstep (9.0f, 11.0f, hexDist), kNickel));
    // Threaded bushing with the lever's hole.
    if (r < 6.6f)
    {
        auto s = surface (3, 6.5f - 1.0f * smoothstep (5.4f, 6.6f, r), kNickel);
        if (r < 4.2f)
        {
            s = surface (3, 4.0f, kBlackOxide);
            s.occlusion = 0.35f;
        }
        consider (s);
    }

    // The lever: a tapered rod with a bulb, rising towards the viewer as it leaves the bushing.
    constexpr float length = 25.0f, baseHeight = 7.0f, rise = 13.0f;
    auto rod = [&] (float ax, float ay) {
        const float t = clamp01 ((dx * ax + dy * ay) / length);
        const float px = dx - ax * t * length, py = dy - ay * t * length;
        const float radius = 3.1f + 1.7f * smoothstep (0.5f, 1.0f, t);
        const float d2 = px * px + py * py;
        if (d2 < radius * radius)
            consider (surface (4, baseHeight + rise * t + std::sqrt (radius * radius - d2), kChrome));
        const float tx = dx - ax * length, ty = dy - ay * length, tipR = 5.0f;
        const float t2 = tx * tx + ty * ty;
        if (t2 < tipR * tipR)
            consider (surface (4, baseHeight + rise + std::sqrt (tipR * tipR - t2), kChrome));
    };
    if (position == 1)
    {
        // Straight out: only the end of the bulb shows, high above the bushing.
        const float tipR = 5.4f;
        if (r < tipR)
            consider (surface (4, baseHeight + rise + 2.0f + std::sqrt (tipR * tipR - r * r) * 1.2f, kChrome));
    }
    else
        rod (0.0f, position == 0 ? -1.0f : 1.0f);
    return best;
}

//==============================================================================
// Fader cap: a black cap with a dished top, grip ridges and a white line across the middle.

Surfel faderCapAt (float x, float y, bool horizontal, float w, float h)
{
    // Work in the cap's own frame: u along the travel-crossing line, v along the travel.
    const float cx = w * 0.5f, cy = h * 0.5f;
    const float along = horizontal ? x - cx : y - cy;   // across the white line
    const float lineDir = horizontal ? y - cy : x - cx; // along the white line
    const float halfAlong = horizontal ? 19.0f : 17.0f, halfLine = horizontal ? 33.0f : 34.0f;
    const float d = horizontal ? roundedBox (x - cx, y - cy, halfAlong, halfLine, 5.0f)
                               : roundedBox (x - cx, y - cy, halfLine, halfAlong, 5.0f);
    if (d > 0.0f)
        return {};
    const float a = std::abs (along) / halfAlong;
    // Top: two shallow dishes either side of the ridge carrying the line.
    float top = 11.0f - 1.6f * std::sin (kPi * clamp01 ((a - 0.12f) / 0.8f));
    // Grip grooves across the dishes.
    const float groove = std::abs (std::fmod (std::abs (along) + 1.5f, 3.0f) - 1.5f);
    if (a > 0.2f && a < 0.85f && std::abs (lineDir) < halfLine - 5.0f)
        top -= 0.35f * (1.0f - smoothstep (0.4f, 1.0f, groove));
    auto s = surface (1, pillow (d, top, 2.0f, 3.5f), kBlackPlastic);
    if (std::abs (along) < 1.4f && d < -1.5f)
    {
        s.material = &kWhitePaint;
        s.albedo = kWhitePaint.albedo;
    }
    return s;
}

//==============================================================================
// Keys: a dark plastic key with a pillowed top and a smoked lamp window near its top edge.
// A pressed key sits lower: less shadow, a little further down, shaded by its hole's edge.

Surfel keyAt (float x, float y, const KeyShape& k, bool pressed)
{
    const float faceW = (float) (k.w - 2 * k.margin), faceH = (float) (k.h - 2 * k.margin);
    const float shift = pressed ? 1.6f : 0.0f;
    const float cx = (float) k.w * 0.5f, cy = (float) k.margin + faceH * 0.5f + shift;
    const float hx = faceW * 0.5f - 0.5f, hy = faceH * 0.5f - 0.5f;
    const float d = roundedBox (x - cx, y - cy, hx, hy, 5.0f);
    if (d > 0.0f)
        return {};
    const float top = pressed ? 4.0f : 9.0f;
    const float nx = (x - cx) / hx, ny = (y - cy) / hy;
    float h = pillow (d, top, top - 3.5f, 4.0f) + 0.9f * (1.0f - nx * nx) * (1.0f - ny * ny);
    auto s = surface (1, h, kKeyPlastic);
    s.albedo = hex (k.colour);
    // The lamp window, sunk a little into the key.
    const float lw = roundedBox (x - cx, y - k.lensY - shift, k.lensW * 0.5f, k.lensH * 0.5f, 2.0f);
    if (lw < 0.0f)
    {
        s = surface (2, h - 0.6f, kSmokedGlass);
        s.occlusion = 0.85f;
    }
    else if (lw < 0.8f)
        s.occlusion = 0.6f;
    if (pressed)
    {
        // The edge of the hole shades the top of a sunken key.
        const float fromTop = y - ((float) k.margin + shift);
        s.occlusion *= 0.9f - 0.35f * std::exp (-fromTop / 3.0f);
    }
    return s;
}

} // namespace

juce::Image knobStrip (int frameSize)
{
    const float centre = (float) frameSize * 0.5f;
    const float R = (float) frameSize * 54.0f / 132.0f;
    const std::vector<Shadow> shadows {
        { 0.0f, 0.04f * R, 0.05f * R, 0.55f },
        { 0.0f, 0.10f * R, 0.055f * R, 0.40f },
    };
    Picture strip (frameSize, frameSize * kKnobFrames);
    for (int f = 0; f < kKnobFrames; ++f)
    {
        const float degrees = -kKnobSweepDegrees + 2.0f * kKnobSweepDegrees * (float) f / (float) (kKnobFrames - 1);
        const float angle = degrees * kPi / 180.0f;
        const auto frame = renderSprite (
            frameSize, frameSize, [&] (float x, float y) { return knobAt (x, y, centre, R, angle); }, shadows);
        for (int y = 0; y < frameSize; ++y)
            for (int x = 0; x < frameSize; ++x)
                strip.at (x, f * frameSize + y) = frame.at (x, y);
    }
    return toImage (strip);
}

juce::Image toggle (int position)
{
    const std::vector<Shadow> shadows {
        { 0.0f, 1.2f, 1.0f, 0.50f },
        { 5.0f, 6.0f, 1.8f, 0.35f },
        { 12.0f, 12.0f, 2.6f, 0.28f },
    };
    return toImage (renderSprite (48, 80, [position] (float x, float y) { return lever (x, y, position); }, shadows));
}

juce::Image faderCap (bool horizontal)
{
    const int w = horizontal ? 76 : 92, h = horizontal ? 100 : 68;
    const std::vector<Shadow> shadows {
        { 0.0f, 1.5f, 1.2f, 0.55f },
        { 0.0f, 6.0f, 2.6f, 0.38f },
    };
    return toImage (renderSprite (
        w, h, [=] (float x, float y) { return faderCapAt (x, y, horizontal, (float) w, (float) h); }, shadows));
}

juce::Image key (const KeyShape& shape, bool pressed)
{
    const std::vector<Shadow> shadows = pressed ? std::vector<Shadow> { { 0.0f, 0.6f, 0.9f, 0.55f }, { 0.0f, 2.0f, 1.6f, 0.25f } }
                                                : std::vector<Shadow> { { 0.0f, 1.5f, 1.1f, 0.50f }, { 0.0f, 5.5f, 2.2f, 0.35f } };
    return toImage (renderSprite (
        shape.w, shape.h, [&] (float x, float y) { return keyAt (x, y, shape, pressed); }, shadows));
}

juce::Image lens (int w, int h, float lensW, float lensH)
{
    const float cx = (float) w * 0.5f, cy = (float) h * 0.5f;
    return toImage (renderSprite (w, h, [=] (float x, float y) {
        Surfel s;
        const float d = roundedBox (x - cx, y - cy, lensW * 0.5f, lensH * 0.5f, 2.0f);
        // The lit window: hot in the middle, orange at its rim; a soft halo around it.
        const float inner = clamp01 (-d / (lensH * 0.5f));
        const Rgb core = mix (kLampOrange, kLampWhite, 0.7f * inner * inner);
        const float alpha = d < 0.0f ? 0.96f : 0.55f * std::exp (-d * d / 18.0f);
        s.glow = { core.r * alpha, core.g * alpha, core.b * alpha, alpha };
        return s;
    }, {}));
}

juce::Image led (bool on)
{
    constexpr float c = 20.0f;
    return toImage (renderSprite (40, 40, [on] (float x, float y) {
        const float dx = x - c, dy = y - c, r = std::sqrt (dx * dx + dy * dy);
        Surfel s;
        if (r < 8.5f)
            s = surface (1, 2.2f - 1.2f * smoothstep (7.0f, 8.5f, r), kBlackPlastic);
        if (r < 6.0f)
            s = surface (2, 2.4f + 3.2f * std::sqrt (1.0f - r * r / 36.0f), kLampGlass);
        if (on)
        {
            // A lit lamp shines: hot white-orange in the dome, an orange halo around it.
            const Rgb hot = r < 6.0f ? mix (kLampOrange, kLampWhite, 0.85f * (1.0f - r / 6.0f)) : kLampOrange;
            const float k = r < 6.0f ? 0.9f : 0.6f * std::exp (-(r - 6.0f) * (r - 6.0f) / 22.0f);
            s.glow = { hot.r * k, hot.g * k, hot.b * k, k };
        }
        return s;
    }, { { 0.0f, 1.0f, 0.9f, 0.5f }, { 1.5f, 2.5f, 1.4f, 0.3f } }));
}

} // namespace art
