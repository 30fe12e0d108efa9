#pragma once
// Form1's controls as assistive technology meets them, where Qt's own
// accessible interfaces fall short: the window itself, the path box, and the
// text of both boxes.

#include <QAccessibleInterface>

namespace kuaisou {

/// The interfaces for the window and its boxes; install it with
/// QAccessible::installFactory before the window is first queried.
QAccessibleInterface *windowAccessible(const QString &className, QObject *object);

} // namespace kuaisou
