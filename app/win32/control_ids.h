#pragma once
// What identifies Form1 and its controls from outside the window code: the
// window class and the control ids, shared by the window and by the
// end-to-end test that drives it.

namespace kuaisou::win32 {

inline constexpr wchar_t kFormClass[] = L"kuaisou.Form1";

// Ids 1 and 2 are IDOK and IDCANCEL, which the dialog keys send for Enter and
// Escape; no control has either, so those keys click no button.
inline constexpr int kCommand1Id = 1001; ///< Start
inline constexpr int kCommand2Id = 1002; ///< Stop
inline constexpr int kList1Id = 1003;    ///< result list
inline constexpr int kCombo1Id = 1004;   ///< path box
inline constexpr int kText1Id = 1005;    ///< pattern box

/// The title of the summary message box.
inline constexpr wchar_t kApplicationName[] = L"kuaisou";

} // namespace kuaisou::win32
