#pragma once

// One light for every picture: a soft studio light from the upper left, with a matching
// environment for the metal parts. Surfaces are described by height (in output pixels) and a
// material; shading turns their normals into colour, and sprites get their shadows from the
// same light, so plate, knobs, levers and keys agree where the light comes from.

#include "tools/artwork/Raster.h"

#include <cmath>
#include <functional>

namespace art
{

struct Vec3
{
    float x = 0, y = 0, z = 0;
};

inline Vec3 operator+ (Vec3 a, Vec3 b) { return { a.x + b.x, a.y + b.y, a.z + b.z }; }
inline Vec3 operator- (Vec3 a, Vec3 b) { return { a.x - b.x, a.y - b.y, a.z - b.z }; }
inline Vec3 operator* (Vec3 a, float k) { return { a.x * k, a.y * k, a.z * k }; }
inline float dot (Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 normalise (Vec3 a)
{
    const float len = std::sqrt (dot (a, a));
    return len > 0.0f ? a * (1.0f / len) : Vec3 { 0, 0, 1 };
}

// Image axes: x to the right, y downwards, z towards the viewer.
inline const Vec3 kLight = normalise ({ -0.52f, -0.72f, 1.0f });

// The horizontal offset of a shadow cast by something h pixels above the surface.
inline float shadowDx (float h) { return -kLight.x / kLight.z * h; }
inline float shadowDy (float h) { return -kLight.y / kLight.z * h; }

struct Material
{
    Rgb albedo { 0.5f, 0.5f, 0.5f };
    float specular = 0.0f;  // strength of the light's highlight
    float shininess = 20.0f;
    float reflect = 0.0f;   // strength of the environment's reflection (metals, glass)
    Rgb tint { 1, 1, 1 };   // colour of the reflection
    float brushed = 0.0f;   // strength of the streak of a brushed or spun finish
    float brushedShininess = 60.0f;
};

// Colour of a surface with normal n; a flat surface facing the viewer shows its albedo. A
// brushed finish runs along the direction (tx, ty).
Rgb shade (Vec3 n, const Material& m, Rgb albedo, float occlusion = 1.0f, float tx = 0.0f, float ty = 0.0f);

// The brightness the environment reflects along direction r (for metal and glass).
float environment (Vec3 r);

// What a sprite's scene reports at one point.
struct Surfel
{
    bool covered = false;
    int part = 0;          // surfaces of different parts are not blended when taking normals
    float height = 0.0f;   // above the plate, in output pixels
    const Material* material = nullptr;
    Rgb albedo;            // overrides the material's albedo
    float occlusion = 1.0f;
    float grainX = 0.0f, grainY = 0.0f; // direction of a brushed finish, if any
    Rgba glow;             // light emitted on top (lamps), premultiplied
};

using Scene = std::function<Surfel (float x, float y)>;

// A shadow that parts higher than minHeight cast on the plate.
struct Shadow
{
    float minHeight = 0.0f; // only parts above this cast it
    float distance = 0.0f;  // height whose projection gives the offset
    float softness = 1.0f;  // blur in output pixels
    float strength = 0.5f;
};

// Renders a w x h sprite: samples the scene `supersample` times per axis per pixel, shades it,
// lays the shadows under it and averages down to w x h.
Picture renderSprite (int w, int h, const Scene& scene, const std::vector<Shadow>& shadows, int supersample = 4);

} // namespace art
