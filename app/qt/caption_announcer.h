#pragma once
// Tells assistive technology that the window's caption has changed, at a pace
// a listener can follow: a search changes it for every folder, thousands of
// times a second, and a screen reader would fall ever further behind.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QWidget;

namespace kuaisou {

class CaptionAnnouncer : public QObject {
public:
    /// The least time between two announcements.
    static constexpr int kIntervalMs = 500;

    explicit CaptionAnnouncer(QWidget *window);

    /// The window's caption has changed. Announced at once when the last
    /// announcement is at least kIntervalMs old; otherwise once that time is
    /// up, and then only the caption of that moment, however many came between.
    void changed();

private:
    void announce();

    QWidget *window_;
    QTimer pending_;
    QElapsedTimer sinceLast_;
};

} // namespace kuaisou
