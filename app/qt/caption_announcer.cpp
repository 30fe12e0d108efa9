#include "app/qt/caption_announcer.h"

#include <QAccessible>
#include <QWidget>

namespace kuaisou {

CaptionAnnouncer::CaptionAnnouncer(QWidget *window) : QObject(window), window_(window) {
    pending_.setSingleShot(true);
    connect(&pending_, &QTimer::timeout, this, &CaptionAnnouncer::announce);
}

void CaptionAnnouncer::changed() {
    if (pending_.isActive())
        return; // the caption of the moment goes out when the timer runs out
    if (!sinceLast_.isValid() || sinceLast_.elapsed() >= kIntervalMs)
        announce();
    else
        pending_.start(static_cast<int>(kIntervalMs - sinceLast_.elapsed()));
}

void CaptionAnnouncer::announce() {
    sinceLast_.start();
    if (!QAccessible::isActive())
        return;
    // The window's accessible name is its caption: a name change makes a
    // screen reader read it again.
    QAccessibleEvent event(window_, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

} // namespace kuaisou
