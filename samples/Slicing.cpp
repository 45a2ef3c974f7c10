#include "samples/Slicing.h"

#include <algorithm>

namespace cv
{

namespace
{
constexpr int kMinFramesPerSlice = 64;
constexpr int32_t kMinSplitGap = 128; // HITS gives up rather than cut pieces shorter than this

// Equal pieces, each boundary rounded to the nearest frame.
int gridSlices (int32_t len, int count, int32_t* out)
{
    for (int k = 1; k < count; ++k)
        out[k] = (int32_t) ((double) len * k / count + 0.5);
    return count;
}

// The user's markers, if they were made for this count and mode and still make a valid cut.
bool manualSlices (const ManualSlices& manual, int32_t len, int count, int mode, int32_t* out)
{
    if (manual.count.load() != count || manual.mode.load() != mode)
        return false;

    for (int i = 1; i < count; ++i)
        out[i] = std::clamp (manual.bounds[i].load(), (int32_t) 1, len - 1);
    std::sort (out + 1, out + count);

    for (int i = 0; i < count; ++i)
        if (out[i] >= out[i + 1])
            return false;
    return true;
}

// Cuts at the strongest hits, then halves the widest remaining piece until the count is
// reached. False when that would leave pieces under kMinSplitGap frames.
bool hitSlices (const std::vector<int32_t>& hits, int32_t len, int count, int32_t* out)
{
    int end = 1; // index of the closing boundary, len
    for (const int32_t h : hits)
    {
        if (end >= count)
            break;
        if (h >= 1 && h <= len - 1)
            out[end++] = h;
    }
    std::sort (out + 1, out + end);
    out[end] = len;

    while (end < count)
    {
        int widest = 0;
        for (int i = 1; i < end; ++i)
            if (out[i + 1] - out[i] > out[widest + 1] - out[widest])
                widest = i;

        const int32_t gap = out[widest + 1] - out[widest];
        if (gap < kMinSplitGap)
            return false;

        std::copy_backward (out + widest + 1, out + end + 1, out + end + 2);
        out[widest + 1] = out[widest] + gap / 2;
        ++end;
    }
    return true;
}
} // namespace

int computeSlices (const SampleData& data, int wanted, int mode, const ManualSlices* manual, int32_t* out)
{
    const int32_t len = std::max (data.length, (int32_t) 1);
    const int count = std::min (std::clamp (wanted, 1, kMaxSlices), std::max (1, (int) (len / kMinFramesPerSlice)));
    out[0] = 0;
    out[count] = len;
    if (count == 1)
        return 1;

    // Markers that don't fit are ignored, not erased: they apply again once the track returns
    // to the count and mode they were made for.
    if (manual != nullptr && manualSlices (*manual, len, count, mode, out))
        return count;

    if (mode != 0 && ! data.hits.empty() && hitSlices (data.hits, len, count, out))
        return count;

    out[count] = len;
    return gridSlices (len, count, out);
}

} // namespace cv
