// The front plate and its wear mask, drawn from the panel's own layout tables.
#include "editor/Layout.h"
#include "tools/artwork/Artwork.h"
#include "tools/artwork/Shading.h"

#include <algorithm>
#include <cmath>

namespace art
{

namespace
{

using namespace cv::layout;

constexpr int kScale = 2; // image pixels per design pixel
constexpr int kW = kDesignWidth * kScale, kH = kDesignHeight * kScale;
constexpr float kPi = 3.14159265358979f;

juce::Rectangle<float> area (const Rect& r, float grow = 0.0f)
{
    return juce::Rectangle<float> ((float) r.x, (float) r.y, (float) r.w, (float) r.h).expanded (grow);
}

// Every display window, in design pixels.
std::vector<Rect> displayWindows()
{
    std::vector<Rect> windows { kScreen, kPresetWindow, kHelpWindow, kShapeWindow, kDestWindow };
    for (int t = 0; t < kNumRowHeaders; ++t)
        windows.push_back (rowHeader (t));
    return windows;
}

// Every key face (push keys and step keys), in design pixels.
std::vector<Rect> keyFaces()
{
    std::vector<Rect> faces;
    for (const auto& k : kKeys)
        faces.push_back ({ k.x, k.y, k.w, k.h });
    for (int r = 0; r < kStepRows; ++r)
        for (int c = 0; c < kStepColumns; ++c)
            faces.push_back (stepFace (r, c));
    return faces;
}

// Distance from (px, py) to the segment a-b.
float segmentDistance (float px, float py, float ax, float ay, float bx, float by)
{
    const float vx = bx - ax, vy = by - ay;
    const float len2 = std::max (vx * vx + vy * vy, 1e-6f);
    const float t = std::clamp (((px - ax) * vx + (py - ay) * vy) / len2, 0.0f, 1.0f);
    const float dx = px - ax - vx * t, dy = py - ay - vy * t;
    return std::sqrt (dx * dx + dy * dy);
}

// Distance from (px, py) to a rectangle (0 inside).
float rectDistance (float px, float py, const Rect& r)
{
    const float dx = std::max ({ (float) r.x - px, 0.0f, px - (float) (r.x + r.w) });
    const float dy = std::max ({ (float) r.y - py, 0.0f, py - (float) (r.y + r.h) });
    return std::sqrt (dx * dx + dy * dy);
}

// Adds a patch of wear of the given strength, shaped by falloff(design x, design y), within
// `reach` design pixels of the rectangle `around`.
template <typename Falloff>
void addWear (Map& worn, const Rect& around, float reach, Falloff falloff)
{
    const int x0 = std::max (0, (int) ((float) around.x - reach) * kScale);
    const int x1 = std::min (kW, (int) ((float) (around.x + around.w) + reach) * kScale);
    const int y0 = std::max (0, (int) ((float) around.y - reach) * kScale);
    const int y1 = std::min (kH, (int) ((float) (around.y + around.h) + reach) * kScale);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
        {
            const float w = falloff (((float) x + 0.5f) / kScale, ((float) y + 0.5f) / kScale);
            float& v = worn.at (x, y);
            v = 1.0f - (1.0f - v) * (1.0f - std::clamp (w, 0.0f, 1.0f));
        }
}

// A screw head at (cx, cy) design pixels: a nickel dome with a cross recess turned by `turn`.
struct Screw
{
    float cx, cy, turn;
};

constexpr float kScrewRadius = 5.5f;

std::vector<Screw> screws()
{
    return { { 12.0f, 12.0f, 0.31f }, { 1618.0f, 12.0f, 1.12f }, { 12.0f, 848.0f, 0.77f }, { 1618.0f, 848.0f, 0.05f } };
}

// Height (image pixels) and coverage of the screws at image pixel (x, y).
float screwHeight (float x, float y, float& coverage)
{
    coverage = 0.0f;
    for (const auto& s : screws())
    {
        const float dx = x / kScale - s.cx, dy = y / kScale - s.cy;
        const float r = std::sqrt (dx * dx + dy * dy);
        if (r > kScrewRadius + 1.0f)
            continue;
        coverage = 1.0f - smoothstep (kScrewRadius - 0.5f, kScrewRadius + 0.5f, r);
        const float q = std::min (r / kScrewRadius, 1.0f);
        float h = 3.0f + 3.0f * std::sqrt (1.0f - q * q);
        // Cross recess: two slots through the centre.
        const float c = std::cos (s.turn), sn = std::sin (s.turn);
        const float u = std::abs (dx * c + dy * sn), v = std::abs (-dx * sn + dy * c);
        const float arm = kScrewRadius * 0.62f, half = 0.75f;
        if ((u < half && v < arm) || (v < half && u < arm))
            h -= 3.5f * (1.0f - 0.6f * std::max (u, v) / arm);
        return h;
    }
    return 0.0f;
}

} // namespace

Map wearMap()
{
    Map worn (kW, kH, 0.0f);

    for (const auto& w : kWidgets)
    {
        const uint32_t seed = (uint32_t) (w.x * 7919 + w.y);
        const float x = (float) w.x, y = (float) w.y;
        if (isKnob (w.kind))
        {
            // Fingertips grip the knob's sides and rub the plate just beyond its rim.
            const float rim = (float) knobSize (w.kind) * 0.5f;
            const float strength = 0.45f + 0.25f * hash01 (w.x, w.y, 11u);
            const float turn = hash01 (w.x, w.y, 12u) * kPi;
            addWear (worn, { w.x, w.y, 0, 0 }, rim + 30.0f, [=] (float px, float py) {
                const float dx = px - x, dy = py - y, r = std::sqrt (dx * dx + dy * dy);
                const float ring = std::exp (-std::pow ((r - rim - 7.0f) / 9.0f, 2.0f));
                const float grip = 0.55f + 0.45f * std::abs (std::sin (std::atan2 (dy, dx) + turn));
                return strength * ring * grip * (0.75f + 0.5f * hash01 ((int) px / 3, (int) py / 3, seed));
            });
        }
        else if (isToggle (w.kind))
        {
            addWear (worn, { w.x, w.y, 0, 0 }, 24.0f, [=] (float px, float py) {
                const float dx = px - x, dy = py - y;
                return 0.30f * std::exp (-(dx * dx + dy * dy) / 220.0f);
            });
        }
        else
        {
            // Faders: along the slot, the crossfader most of all and most in its middle.
            const auto travel = faderTravel (w);
            const bool cross = w.kind == Kind::faderH;
            const float reach = cross ? 22.0f : 16.0f;
            addWear (worn, travel, reach + 10.0f, [=] (float px, float py) {
                const float d = segmentDistance (px, py, (float) travel.x, (float) travel.y, (float) (travel.x + travel.w),
                                                 (float) (travel.y + travel.h));
                const float along = cross ? (px - (float) travel.x) / (float) travel.w : 0.5f;
                const float middle = cross ? 0.6f + 0.4f * std::sin (kPi * std::clamp (along, 0.0f, 1.0f)) : 0.8f;
                return 0.55f * middle * std::exp (-d * d / (reach * reach * 0.5f));
            });
        }
    }
    for (const auto& face : keyFaces())
    {
        const bool step = face.w > 40;
        addWear (worn, face, 14.0f, [=] (float px, float py) {
            const float d = rectDistance (px, py, face);
            return (step ? 0.50f : 0.42f) * std::exp (-d * d / 40.0f);
        });
    }
    // The heel of the hand rests along the bottom edge.
    addWear (worn, { 0, kDesignHeight - 40, kDesignWidth, 40 }, 0.0f, [] (float, float py) {
        return 0.25f * smoothstep (kDesignHeight - 40.0f, (float) kDesignHeight, py);
    });

    // Wear is patchy: break it up with blotches and fine scuffs, then soften it.
    const Map blotches = noise (kW, kH, 101u, 9.0f);
    const Map scuffs = noise (kW, kH, 102u, 1.2f);
    Map mask (kW, kH);
    for (size_t i = 0; i < mask.v.size(); ++i)
    {
        const float w = worn.v[i] * (0.8f + 0.35f * blotches.v[i]) * (0.85f + 0.3f * scuffs.v[i]);
        mask.v[i] = 1.0f - 0.85f * std::clamp (w, 0.0f, 1.0f);
    }
    blur (mask, 1.0f);
    return mask;
}

juce::Image wearImage (const Map& wear)
{
    Picture pic (wear.w, wear.h);
    for (size_t i = 0; i < pic.px.size(); ++i)
    {
        const float v = std::clamp (wear.v[i], 0.0f, 1.0f);
        pic.px[i] = { v, v, v, 1.0f };
    }
    return toImage (pic);
}

juce::Image face (const Map& wear, const juce::File& fontFile)
{
    const float S = (float) kScale;
    auto fillRounded = [] (const std::vector<Rect>& rects, float grow, float radius) {
        return [=] (juce::Graphics& g) {
            for (const auto& r : rects)
                g.fillRoundedRectangle (area (r, grow), radius);
        };
    };

    // The plate sits in a dark case; its edge is rounded.
    Map plate = rasterise (kW, kH, S, [] (juce::Graphics& g) {
        g.fillRoundedRectangle (juce::Rectangle<float> (1.5f, 1.5f, kDesignWidth - 3.0f, kDesignHeight - 3.0f), 9.0f);
    });
    Map height = plate;
    blur (height, 2.2f);
    for (float& h : height.v)
        h *= 5.0f;

    // Sections: shallow pockets with soft walls.
    std::vector<Rect> sections;
    for (const auto& s : kSections)
        sections.push_back ({ s.x, s.y, s.w, s.h });
    Map pockets = rasterise (kW, kH, S, fillRounded (sections, 0.0f, 7.0f));
    blur (pockets, 2.0f);

    // Display windows: a black bezel sunk into the plate around dark glass.
    const auto windows = displayWindows();
    Map bezel = rasterise (kW, kH, S, fillRounded (windows, 4.0f, 4.0f));
    Map glass = rasterise (kW, kH, S, fillRounded (windows, 0.0f, 1.0f));
    Map bezelDepth = bezel;
    blur (bezelDepth, 1.2f);

    // Holes the keys stand in, and the fader slots.
    Map holes = rasterise (kW, kH, S, fillRounded (keyFaces(), 1.2f, 5.0f));
    Map slots = rasterise (kW, kH, S, [] (juce::Graphics& g) {
        for (const auto& w : kWidgets)
            if (isFader (w.kind))
            {
                const auto t = faderTravel (w);
                g.fillRoundedRectangle (area (t).expanded (t.w == 0 ? 2.5f : 8.0f, t.h == 0 ? 2.5f : 8.0f), 2.5f);
            }
    });
    Map cavities (kW, kH);
    for (size_t i = 0; i < cavities.v.size(); ++i)
        cavities.v[i] = std::max (holes.v[i], slots.v[i]);
    Map cavityDepth = cavities;
    blur (cavityDepth, 0.8f);

    // The maker's name, engraved and filled.
    juce::MemoryBlock fontData;
    fontFile.loadFileAsData (fontData);
    auto typeface = juce::Typeface::createSystemTypefaceFor (fontData.getData(), fontData.getSize());
    Map letters = rasterise (kW, kH, S, [&] (juce::Graphics& g) {
        if (fontData.isEmpty())
            return;
        g.setFont (juce::Font (typeface).withHeight (29.0f).withExtraKerningFactor (0.16f));
        g.drawText ("CORVANE", juce::Rectangle<float> (34.0f, 21.0f, 160.0f, 32.0f), juce::Justification::centredLeft, false);
    });
    Map letterDepth = letters;
    blur (letterDepth, 0.6f);

    // Paint: a fine orange-peel bump, grain in the colour, and slow mottling.
    const Map peel = noise (kW, kH, 201u, 1.6f);
    const Map grain = noise (kW, kH, 203u, 1.3f);
    const Map mottle = noise (kW, kH, 204u, 40.0f);

    std::vector<float> screwCover ((size_t) kW * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
        {
            const size_t i = (size_t) y * kW + (size_t) x;
            float cover = 0.0f;
            const float sh = screwHeight ((float) x + 0.5f, (float) y + 0.5f, cover);
            screwCover[i] = cover;
            float h = height.v[i] - 1.6f * pockets.v[i] - 6.0f * bezelDepth.v[i] - 7.0f * cavityDepth.v[i]
                      - 0.9f * letterDepth.v[i];
            // Glass, bezels and holes are smooth; only the paint has its peel.
            h += 0.22f * peel.v[i] * (1.0f - std::max (bezel.v[i], cavities.v[i]));
            height.v[i] = cover > 0.0f ? std::max (h, h * (1.0f - cover) + (5.0f + sh) * cover) : h;
        }

    // Occlusion from cavities (the height below its neighbourhood) and shadows cast by the
    // relief, marching towards the light.
    Map neighbourhood = height;
    blur (neighbourhood, 5.0f);
    const float dirX = kLight.x, dirY = kLight.y, planar = std::sqrt (dirX * dirX + dirY * dirY);
    const float rise = kLight.z / planar;

    const Material paint { hex (0xC9C4BA), 0.10f, 14.0f, 0.03f, { 1, 1, 1 } };
    const Material bezelPlastic { hex (0x121110), 0.35f, 30.0f, 0.10f, { 1, 1, 1 } };
    const Material glassMaterial { hex (0x0B0908), 0.55f, 60.0f, 0.12f, { 1, 1, 1 } };
    const Material cavity { hex (0x0C0B0A), 0.0f, 10.0f, 0.0f, { 1, 1, 1 } };
    const Material nickel { hex (0x55524D), 0.70f, 45.0f, 0.65f, hex (0xE4E0D8) };
    const Material ink { hex (0x1B1A18), 0.05f, 10.0f, 0.02f, { 1, 1, 1 } };
    const Rgb caseColour = hex (0x1A1A19);

    Picture pic (kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
        {
            const size_t i = (size_t) y * kW + (size_t) x;
            const float h = height.v[i];
            const Vec3 n = normalise ({ -(height.get (x + 1, y) - height.get (x - 1, y)) * 0.5f,
                                        -(height.get (x, y + 1) - height.get (x, y - 1)) * 0.5f, 1.0f });
            const float occlusion = std::clamp (1.0f - 0.12f * std::max (0.0f, neighbourhood.v[i] - h), 0.3f, 1.0f);
            float lit = 1.0f;
            for (int t = 1; t <= 16; ++t)
            {
                const float sx = (float) x + dirX / planar * (float) t, sy = (float) y + dirY / planar * (float) t;
                const float above = height.sample (sx, sy) - (h + rise * (float) t);
                lit = std::min (lit, 1.0f - 0.55f * std::clamp (above / 1.5f, 0.0f, 1.0f));
            }
            const float light = occlusion * lit;

            // The paint: grain and mottling in its colour, grime where hands have worn it.
            const float grime = 1.0f - 0.045f * (1.0f - wear.v[i]);
            const float tone = (1.0f + 0.022f * grain.v[i] + 0.018f * mottle.v[i]) * grime;
            // Daylight falls off gently towards the lower right.
            const float falloff = 1.025f - 0.05f * (0.6f * (float) x / kW + 0.4f * (float) y / kH);
            Rgb col = shade (n, paint, paint.albedo * (tone * falloff), light);

            auto layer = [&] (float cover, const Material& m, Rgb albedo) {
                if (cover > 0.0f)
                    col = mix (col, shade (n, m, albedo, light), std::clamp (cover, 0.0f, 1.0f));
            };
            layer (letters.v[i], ink, ink.albedo * tone);
            layer (bezel.v[i] - glass.v[i], bezelPlastic, bezelPlastic.albedo * tone);
            layer (glass.v[i], glassMaterial, glassMaterial.albedo);
            layer (cavities.v[i], cavity, cavity.albedo);
            layer (screwCover[i], nickel, nickel.albedo * tone);
            col = mix (caseColour, col, plate.v[i]);
            pic.px[i] = { std::clamp (col.r, 0.0f, 1.0f), std::clamp (col.g, 0.0f, 1.0f), std::clamp (col.b, 0.0f, 1.0f), 1.0f };
        }
    return toImage (pic);
}

} // namespace art
