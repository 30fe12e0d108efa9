#pragma once
// Tells assistive technology where a search is, at a pace a listener can
// follow: a search changes the window's caption for every folder, thousands
// of times a second, and a screen reader would fall ever further behind.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QWidget;

namespace kuaisou {

/// Announces the window's caption during a search as a notification: a
/// hidden child of the window, named by the caption of the moment, that
/// assistive technology is told has appeared. Orca speaks a notification
/// when it appears; a change of the window's own name it does not speak from
/// this version of Qt, which sends the window instead of its new name
/// (docs/decisions.md, D20).
class CaptionAnnouncer : public QObject {
public:
    /// The least time between two announcements: a screen reader cuts the
    /// caption it is reading short when the next one comes, and a folder's
    /// path takes seconds to say.
    static constexpr int kIntervalMs = 5000;
    /// The object name of the notification, a child of the window.
    static constexpr const char *kNoticeName = "progressNotice";

    explicit CaptionAnnouncer(QWidget *window);

    /// The window's caption has changed during a search. Announced at once
    /// when the last announcement is at least kIntervalMs old; otherwise once
    /// that time is up, and then only the caption of that moment, however
    /// many came between.
    void changed();
    /// The search has ended: a caption waiting for its turn is not announced.
    /// The summary the search ends with is what the listener hears next.
    void searchEnded();
    /// Whether a caption waits for its turn to be announced.
    bool waiting() const { return pending_.isActive(); }

private:
    void announce();

    QWidget *window_;
    QWidget *notice_;
    QTimer pending_;
    QElapsedTimer sinceLast_;
};

} // namespace kuaisou
