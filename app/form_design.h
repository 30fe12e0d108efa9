#pragma once
// Form1 as designed, before init lays it out: each control's place and size
// and the size of the window's client area, in twips; and how twips become a
// screen's pixels. Every window creates its controls from these.

#include "search/window_surface.h"

#include <cmath>
#include <string_view>

namespace kuaisou {

inline constexpr double kTwipsPerInch = 1440.0;

/// `twips` in pixels at `dotsPerInch`, to the nearest whole pixel (halves away from zero).
inline int pixelsOf(float twips, double dotsPerInch) {
    return static_cast<int>(std::lround(static_cast<double>(twips) * dotsPerInch / kTwipsPerInch));
}

/// `pixels` in twips at `dotsPerInch`.
inline float twipsOf(double pixels, double dotsPerInch) {
    return static_cast<float>(pixels * kTwipsPerInch / dotsPerInch);
}

/// The control's name in the design, which is also the text it shows before
/// init sets one (the window's caption, a button's, a box's text).
constexpr std::string_view designName(Control control) {
    switch (control) {
    case Control::Form1:
        break;
    case Control::List1:
        return "List1";
    case Control::Command1:
        return "Command1";
    case Control::Command2:
        return "Command2";
    case Control::Combo1:
        return "Combo1";
    case Control::Text1:
        return "Text1";
    }
    return "Form1";
}

/// A place and a size in twips.
struct DesignRect {
    float left, top, width, height;
};

/// Where `control` is in the design: a control's place in the client area
/// and its size; for Form1 the size of its client area (its place on the
/// screen is the platform's to choose).
constexpr DesignRect designRect(Control control) {
    switch (control) {
    case Control::Form1:
        break;
    case Control::List1:
        return {0, 0, 4575, 780};
    case Control::Command1:
        return {2520, 1080, 1695, 495};
    case Control::Command2:
        return {2520, 1680, 1695, 495};
    case Control::Combo1:
        return {1680, 1320, 495, 300};
    case Control::Text1:
        return {120, 1320, 1455, 270};
    }
    return {0, 0, 4680, 3195};
}

/// One toolkit's handle of each control, looked up by the control.
template <typename Handle> struct ControlHandles {
    Handle form1, list1, command1, command2, combo1, text1;

    Handle of(Control control) const {
        switch (control) {
        case Control::Form1:
            break;
        case Control::List1:
            return list1;
        case Control::Command1:
            return command1;
        case Control::Command2:
            return command2;
        case Control::Combo1:
            return combo1;
        case Control::Text1:
            return text1;
        }
        return form1;
    }
};

} // namespace kuaisou
