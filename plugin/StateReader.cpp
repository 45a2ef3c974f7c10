#include "plugin/StateReader.h"
#include "samples/Utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace cv::state
{
namespace
{
constexpr int kMaxTreeDepth = 8; // the state itself is four levels deep
const juce::Identifier kUnreadableType ("_");

// The value kinds of the framework's binary form.
enum Marker
{
    kInt = 1,
    kTrue = 2,
    kFalse = 3,
    kDouble = 4,
    kText = 5,
    kInt64 = 6,
    kBinary = 8
};

// The names a reading has met, as identifiers. A state repeats a few names hundreds of times
// (every parameter is a "PARAM" with an "id" and a "value"), and the framework pools each new
// identifier by comparing it with every name the process has pooled so far.
struct NameMemo
{
    static constexpr int kSize = 16;
    std::string bytes[kSize];
    juce::Identifier ids[kSize];
    int used = 0, next = 0;

    // False for a name that is not valid UTF-8.
    bool lookUp (std::string_view name, juce::Identifier& out)
    {
        for (int i = 0; i < used; ++i)
            if (bytes[i] == name)
            {
                out = ids[i];
                return true;
            }
        if (! cv::isValidUtf8 (name))
            return false;
        out = juce::Identifier (juce::String::fromUTF8 (name.data(), (int) name.size()));
        bytes[next] = std::string (name);
        ids[next] = out;
        next = (next + 1) % kSize;
        used = std::min (used + 1, kSize);
        return true;
    }
};

// A reader that never trusts a count: every length is checked against the bytes that are left.
struct TreeReader
{
    juce::MemoryInputStream in;
    NameMemo names;

    TreeReader (const void* data, size_t size) : in (data, size, false) {}

    juce::int64 left() { return in.getNumBytesRemaining(); }

    const char* here() { return static_cast<const char*> (in.getData()) + in.getPosition(); }

    bool count (int& n)
    {
        if (left() < 1)
            return false;
        n = in.readCompressedInt();
        return n >= 0 && n <= left();
    }

    // A NUL-terminated name. False when the bytes end before the NUL; otherwise `valid` tells
    // whether the name is usable (not empty, valid UTF-8, not absurdly long).
    bool name (juce::Identifier& out, bool& valid)
    {
        const auto* start = here();
        const auto* nul = static_cast<const char*> (std::memchr (start, 0, (size_t) left()));
        if (nul == nullptr)
            return false;
        const std::string_view bytes (start, (size_t) (nul - start));
        in.skipNextBytes ((juce::int64) bytes.size() + 1);
        valid = ! bytes.empty() && bytes.size() <= kMaxNameBytes && names.lookUp (bytes, out);
        return true;
    }

    // A text value's payload: the UTF-8 bytes and the terminating NUL the writer adds.
    static bool text (std::string_view payload, juce::var& out)
    {
        if (! payload.empty() && payload.back() == 0)
            payload.remove_suffix (1);
        if (payload.size() > kMaxTextBytes || ! cv::isValidUtf8 (payload))
            return false;
        out = juce::String::fromUTF8 (payload.data(), (int) payload.size());
        return true;
    }

    // One property value. False when the bytes are broken; `present` is false for a value that
    // is read but left out (unreadable text, kinds a state never holds).
    bool value (juce::var& out, bool& present)
    {
        int numBytes = 0;
        if (! count (numBytes))
            return false;
        present = true;
        if (numBytes == 0)
        {
            out = juce::var();
            return true;
        }
        const auto end = in.getPosition() + numBytes;
        const std::string_view payload (here() + 1, (size_t) numBytes - 1);
        switch (in.readByte())
        {
            case kInt: out = payload.size() >= 4 ? juce::var (in.readInt()) : juce::var(); break;
            case kTrue: out = true; break;
            case kFalse: out = false; break;
            case kDouble: out = payload.size() >= 8 ? juce::var (in.readDouble()) : juce::var(); break;
            case kInt64: out = payload.size() >= 8 ? juce::var (in.readInt64()) : juce::var(); break;
            case kText: present = text (payload, out); break;
            // An empty block holds nothing a state needs, and the framework compares two empty
            // blocks through a null pointer when a name repeats: it is left out.
            case kBinary:
                present = ! payload.empty();
                if (present)
                    out = juce::MemoryBlock (payload.data(), payload.size());
                break;
            default: present = false; break; // arrays and the rest never appear in a state
        }
        in.setPosition (end);
        return true;
    }

    juce::ValueTree tree (int depth)
    {
        juce::Identifier type;
        bool typeValid = false;
        if (depth > kMaxTreeDepth || ! name (type, typeValid))
            return {};
        juce::ValueTree node (typeValid ? type : kUnreadableType);

        int numProps = 0;
        if (! count (numProps))
            return {};
        for (int p = 0; p < numProps; ++p)
        {
            juce::Identifier propertyName;
            bool nameValid = false;
            juce::var v;
            bool present = false;
            if (! name (propertyName, nameValid) || ! value (v, present))
                return {};
            if (nameValid && present)
                node.setProperty (propertyName, v, nullptr);
        }

        int numChildren = 0;
        if (! count (numChildren))
            return {};
        for (int c = 0; c < numChildren; ++c)
        {
            auto child = tree (depth + 1);
            if (! child.isValid())
                return {};
            node.appendChild (child, nullptr);
        }
        return node;
    }
};
} // namespace

juce::ValueTree readTree (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return {};
    TreeReader reader (data, size);
    return reader.tree (0);
}

std::vector<std::string_view> splitItems (std::string_view text)
{
    std::vector<std::string_view> items;
    size_t at = 0;
    while (at < text.size())
    {
        const size_t space = std::min (text.find (' ', at), text.size());
        if (space > at)
            items.push_back (text.substr (at, space - at));
        at = space + 1;
    }
    return items;
}

bool parseNumber (std::string_view text, double& out)
{
    if (! text.empty() && text.front() == '+')
        text.remove_prefix (1);
    if (text.empty() || text.front() == '+')
        return false;
    double v = 0.0;
    const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), v);
    if (error != std::errc() || end != text.data() + text.size() || ! std::isfinite (v))
        return false;
    out = v;
    return true;
}

bool parseInt (std::string_view text, int lo, int hi, int& out)
{
    if (! text.empty() && text.front() == '+')
        text.remove_prefix (1);
    if (text.empty() || text.front() == '+')
        return false;
    long long v = 0;
    const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), v);
    if (error != std::errc() || end != text.data() + text.size() || v < lo || v > hi)
        return false;
    out = (int) v;
    return true;
}
} // namespace cv::state
