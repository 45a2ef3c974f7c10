/*
 * Checks a UTF-8 validator against a table of well-formed and malformed byte strings, then the
 * conversion of damaged bytes to displayable text, whose result must itself pass the validator.
 */
#include "samples/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace std::string_literals;

TEST (Utf8Test, EverySequenceIsCheckedByteForByte)
{
    struct Case
    {
        std::string bytes;
        bool valid;
        // Printed when a row fails, as the bytes themselves may not be printable.
        const char* what;
    };
    // A hex escape takes in every hex digit after it, so literals are split before a letter such
    // as a or b. The s suffix keeps the bytes after an embedded NUL, where a plain literal would
    // end.
    const Case cases[] = {
        { "", true, "empty" },
        { "Break Cut 01", true, "ASCII" },
        { "Caf\xC3\xA9", true, "two-byte form" },
        { "\xE2\x82\xAC", true, "three-byte form" },
        { "\xF0\x9F\x8E\xB9", true, "four-byte form" },
        { "\xF4\x8F\xBF\xBF", true, "U+10FFFF, the last code point" },
        { "\xEE\x80\x80", true, "U+E000, just past the surrogates" },
        { "\xC0\xAF", false, "overlong two-byte form" },
        { "\xC1\xBF", false, "overlong two-byte form of U+7F" },
        { "\xE0\x80\xAF", false, "overlong three-byte form" },
        { "\xF0\x80\x80\xAF", false, "overlong four-byte form" },
        { "\x80", false, "lone continuation byte" },
        { "a\xBF" "b", false, "continuation byte between letters" },
        { "\xE2\x82", false, "three-byte form cut short by the end" },
        { "\xF0\x9F\x8E", false, "four-byte form cut short by the end" },
        { "\xE2" "a\xAC", false, "three-byte form broken by a letter" },
        { "\xED\xA0\x80", false, "UTF-16 surrogate" },
        { "\xF4\x90\x80\x80", false, "above U+10FFFF" },
        { "\xF8\x88\x80\x80\x80", false, "five-byte form" },
        { "\xFE", false, "byte FE" },
        { "\xFF", false, "byte FF" },
        { "ab\0cd"s, false, "embedded NUL" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (cv::isValidUtf8 (c.bytes), c.valid) << c.what;
}

TEST (Utf8Test, ReadableTextKeepsWhatIsWellFormed)
{
    // Each bad byte becomes one question mark: C0 AF gives two, and so does the cut-short F0 9F at
    // the end.
    EXPECT_EQ (cv::readableText ("Caf\xC3\xA9 \xC0\xAF" "ok\xF0\x9F"), juce::String::fromUTF8 ("Caf\xC3\xA9 ??ok??"));
    EXPECT_EQ (cv::readableText ("a\0b"s), "a?b");
    EXPECT_TRUE (cv::isValidUtf8 (cv::readableText ("\xFF\xFE\xE2\x82").toStdString()));
}
} // namespace
