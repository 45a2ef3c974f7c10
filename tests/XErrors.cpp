// Kept apart from JUCE's headers: Xlib's macros clash with JUCE's names.
#include "XErrors.h"

#include <X11/Xlib.h>

namespace
{

int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

void cv::test::ignoreXErrors()
{
    XSetErrorHandler (ignoreXError);
}
