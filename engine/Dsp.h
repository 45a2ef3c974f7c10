#pragma once

#include <algorithm>
#include <cmath>

namespace cv
{

// A rational tanh: odd, unity gain for small signals, reaching +-1 at +-3 and staying there.
// The drive, the delay's feedback and the output clipper all saturate through it.
inline float saturate (float z)
{
    z = std::clamp (z, -3.0f, 3.0f);
    return z * (z * z + 27.0f) / (9.0f * z * z + 27.0f);
}

// std::round (halves away from zero) without its library call: the truncation is one
// instruction with SSE4.1, and x - trunc (x) is exact, so the result is the same to the bit.
inline float roundHalfAway (float x)
{
    const float t = std::trunc (x);
    return std::abs (x - t) >= 0.5f ? t + std::copysign (1.0f, x) : t;
}

} // namespace cv
