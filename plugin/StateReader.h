#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <string_view>
#include <vector>

// Reading state bytes that come from outside: a host's song, a preset file, a file someone sent.
// Nothing here trusts the input. Counts are bounded by the bytes that are left, nesting is
// limited, and every text is checked as well-formed UTF-8 of a sane length before it becomes a
// juce::String, because JUCE's string code assumes valid UTF-8 and walks past the end of a
// malformed one.
namespace cv::state
{
constexpr size_t kMaxNameBytes = 256;      // node types and property names
constexpr size_t kMaxTextBytes = 64 * 1024; // property texts: paths, names, lock and scene lists

// A value tree in the framework's binary form, or an invalid tree when the bytes do not hold one.
// A text property that is not valid UTF-8 is left out, as if it were absent; a node whose type is
// not valid keeps its place among its siblings under the type "_".
juce::ValueTree readTree (const void* data, size_t size);

// The items of a space-separated list (empty items skipped), viewing the text in place.
std::vector<std::string_view> splitItems (std::string_view text);

// A whole decimal number, finite, without surrounding spaces. Independent of the C locale.
bool parseNumber (std::string_view text, double& out);

// A whole integer in lo..hi written in decimal digits, optionally signed.
bool parseInt (std::string_view text, int lo, int hi, int& out);
} // namespace cv::state
