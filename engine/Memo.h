#pragma once

#include <cstring>

namespace cv
{

// The last result of a costly pure function (a tangent, a power, an exponential) together with
// the argument it came from. The control pass runs every 16 samples, and most of the time its
// inputs have not moved since the pass before: the memo then hands back the very same result
// without calling the function again.
//
// Arguments are compared bit for bit, not with ==, so -0 and +0 (which some functions tell apart)
// are different keys and a NaN argument is a key like any other.
template <typename Arg, typename Result>
struct Memo
{
    Arg arg {};
    Result result {};
    bool filled = false;

    template <typename Fn>
    Result operator() (Arg a, Fn&& fn)
    {
        if (! filled || std::memcmp (&a, &arg, sizeof (Arg)) != 0)
        {
            arg = a;
            result = fn (a);
            filled = true;
        }
        return result;
    }
};

} // namespace cv
