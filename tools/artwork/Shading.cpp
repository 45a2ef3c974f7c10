#include "tools/artwork/Shading.h"

#include <algorithm>

namespace art
{

namespace
{

constexpr float kAmbient = 0.38f;
const Vec3 kViewer { 0.0f, 0.0f, 1.0f };
const Vec3 kHalfway = normalise (kLight + kViewer);

} // namespace

float environment (Vec3 r)
{
    // A dim studio: the camera side is dark, a large soft box hangs where the light comes from,
    // and glancing reflections pick up the light plate all around.
    const float up = -r.y;
    const float room = 0.20f + 0.16f * smoothstep (-0.7f, 0.9f, up);
    const float plate = 0.42f * std::pow (std::clamp (1.0f - r.z, 0.0f, 1.0f), 1.5f);
    const float box = 1.6f * std::pow (std::max (0.0f, dot (r, kLight)), 14.0f);
    return room + plate + box;
}

Rgb shade (Vec3 n, const Material& m, Rgb albedo, float occlusion, float tx, float ty)
{
    const float lambert = std::max (0.0f, dot (n, kLight)) / kLight.z;
    const float diffuse = (kAmbient + (1.0f - kAmbient) * lambert) * occlusion;
    float highlight = m.specular * std::pow (std::max (0.0f, dot (n, kHalfway)), m.shininess);
    if (m.brushed > 0.0f && (tx != 0.0f || ty != 0.0f))
    {
        // Fine grooves along t scatter the light into a streak across them (Kajiya-Kay).
        const Vec3 t = normalise ({ tx, ty, 0.0f });
        const float th = dot (t, kHalfway);
        highlight += m.brushed * std::pow (std::sqrt (std::max (0.0f, 1.0f - th * th)), m.brushedShininess);
    }
    const Vec3 r = n * (2.0f * n.z) - kViewer;
    const float reflection = m.reflect * environment (r);
    const float lit = (highlight + reflection) * (0.35f + 0.65f * occlusion);
    return albedo * diffuse + m.tint * lit;
}

Picture renderSprite (int w, int h, const Scene& scene, const std::vector<Shadow>& shadows, int supersample)
{
    const int S = supersample, W = w * S, H = h * S;
    const float step = 1.0f / (float) S;
    std::vector<Surfel> grid ((size_t) W * (size_t) H);
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i)
            grid[(size_t) j * (size_t) W + (size_t) i] = scene (((float) i + 0.5f) * step, ((float) j + 0.5f) * step);

    auto cell = [&] (int i, int j) -> const Surfel& {
        return grid[(size_t) std::clamp (j, 0, H - 1) * (size_t) W + (size_t) std::clamp (i, 0, W - 1)];
    };
    // The slope along one axis from neighbours of the same part (one-sided at a part's edge).
    auto slope = [&] (int i, int j, int di, int dj) {
        const auto& c = cell (i, j);
        const auto& a = cell (i - di, j - dj);
        const auto& b = cell (i + di, j + dj);
        const bool useA = a.covered && a.part == c.part, useB = b.covered && b.part == c.part;
        if (useA && useB)
            return (b.height - a.height) / (2.0f * step);
        if (useB)
            return (b.height - c.height) / step;
        if (useA)
            return (c.height - a.height) / step;
        return 0.0f;
    };

    Picture fine (W, H);
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i)
        {
            const auto& c = cell (i, j);
            auto& out = fine.at (i, j);
            if (c.covered && c.material != nullptr)
            {
                const Vec3 n = normalise ({ -slope (i, j, 1, 0), -slope (i, j, 0, 1), 1.0f });
                const Rgb col = shade (n, *c.material, c.albedo, c.occlusion, c.grainX, c.grainY);
                out = { col.r, col.g, col.b, 1.0f };
            }
            over (out, c.glow);
        }

    // Shadows: the covered parts above each shadow's height, shifted away from the light and
    // blurred; they darken only where the sprite itself is transparent or translucent.
    Map darkness (W, H);
    for (const auto& s : shadows)
    {
        Map caster (W, H);
        const float dx = shadowDx (s.distance), dy = shadowDy (s.distance);
        for (int j = 0; j < H; ++j)
            for (int i = 0; i < W; ++i)
            {
                const auto& c = cell (i - (int) std::lround (dx * (float) S), j - (int) std::lround (dy * (float) S));
                caster.at (i, j) = c.covered && c.height > s.minHeight ? 1.0f : 0.0f;
            }
        blur (caster, s.softness * (float) S);
        for (size_t k = 0; k < darkness.v.size(); ++k)
            darkness.v[k] = 1.0f - (1.0f - darkness.v[k]) * (1.0f - caster.v[k] * s.strength);
    }
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i)
        {
            Rgba under { 0.0f, 0.0f, 0.0f, darkness.at (i, j) };
            over (under, fine.at (i, j));
            fine.at (i, j) = under;
        }
    return downsample (fine, S);
}

} // namespace art
