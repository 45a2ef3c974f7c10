/*
 * Walks bytes from front to back, one encoded character at a time, to judge or repair them. Both
 * public functions share one decoder that answers with a sequence's length or 0: the validator
 * stops at the first 0, the repairer puts in a mark and goes on.
 */
#include "samples/Utf8.h"

#include <cstdint>
#include <string>

namespace cv
{
namespace
{
bool isContinuation (uint8_t b) { return (b & 0xC0) == 0x80; }

// The length of the well-formed sequence at p (1 to 4 bytes), or 0 when none starts there.
size_t sequenceLength (const uint8_t* p, const uint8_t* end)
{
    const uint8_t b = *p;
    if (b < 0x80)
        return b == 0 ? 0 : 1;
    size_t extra = 0;
    uint32_t c = 0, lowest = 0;
    if ((b & 0xE0) == 0xC0)
        extra = 1, c = b & 0x1Fu, lowest = 0x80;
    else if ((b & 0xF0) == 0xE0)
        extra = 2, c = b & 0x0Fu, lowest = 0x800;
    else if ((b & 0xF8) == 0xF0)
        extra = 3, c = b & 0x07u, lowest = 0x10000;
    else
        return 0; // a stray continuation byte or a lead byte no encoding uses
    // Keeps the loop below inside the buffer: lead byte E2 needs two more bytes, so with two left
    // in all (2 <= 2) it is refused.
    if ((size_t) (end - p) <= extra)
        return 0;
    for (size_t k = 1; k <= extra; ++k)
    {
        if (! isContinuation (p[k]))
            return 0;
        c = (c << 6) | (p[k] & 0x3Fu);
    }
    // C0 AF passes the loop but decodes to 0x2F, below the 0x80 a two-byte form must reach.
    if (c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return extra + 1;
}
} // namespace

bool isValidUtf8 (std::string_view bytes)
{
    const auto* p = reinterpret_cast<const uint8_t*> (bytes.data());
    const auto* const end = p + bytes.size();
    while (p < end)
    {
        const size_t n = sequenceLength (p, end);
        if (n == 0)
            return false;
        p += n;
    }
    return true;
}

juce::String readableText (std::string_view bytes)
{
    std::string clean;
    clean.reserve (bytes.size());
    const auto* p = reinterpret_cast<const uint8_t*> (bytes.data());
    const auto* const end = p + bytes.size();
    while (p < end)
    {
        const size_t n = sequenceLength (p, end);
        if (n == 0)
        {
            clean += '?';
            ++p;
            continue;
        }
        clean.append (reinterpret_cast<const char*> (p), n);
        p += n;
    }
    return juce::String::fromUTF8 (clean.data(), (int) clean.size());
}
} // namespace cv
