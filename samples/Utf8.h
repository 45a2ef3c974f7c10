#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

// Text that comes from outside (saved states, file names, command lines) is checked before
// JUCE's string code sees it: juce::String assumes well-formed UTF-8 and, given a malformed
// sequence, reads and writes past the end of its buffers.
namespace cv
{
// True when the bytes are well-formed UTF-8 without NUL: no overlong forms, no UTF-16
// surrogates, nothing above U+10FFFF, no truncated or stray continuation bytes.
bool isValidUtf8 (std::string_view bytes);

// The text with every malformed sequence replaced by '?', safe to show and to store.
juce::String readableText (std::string_view bytes);
} // namespace cv
