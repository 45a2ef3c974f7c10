#pragma once

#include <algorithm>

namespace cv
{

// A rational tanh: odd, unity gain for small signals, reaching +-1 at +-3 and staying there.
// The drive, the delay's feedback and the output clipper all saturate through it.
inline float saturate (float z)
{
    z = std::clamp (z, -3.0f, 3.0f);
    return z * (z * z + 27.0f) / (9.0f * z * z + 27.0f);
}

} // namespace cv
