#include "app/qt/caption_announcer.h"

#include <QAccessible>
#include <QWidget>

namespace kuaisou {

CaptionAnnouncer::CaptionAnnouncer(QWidget *window) : QObject(window), window_(window), notice_(new QWidget(window)) {
    // Never drawn and never focused: it is there for assistive technology only.
    notice_->setObjectName(QString::fromLatin1(kNoticeName));
    notice_->hide();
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

void CaptionAnnouncer::searchEnded() {
    pending_.stop();
}

void CaptionAnnouncer::announce() {
    sinceLast_.start();
    if (!QAccessible::isActive())
        return;
    // The notification's name is read when assistive technology asks for it,
    // which may be after the caption has changed again: it keeps the caption
    // announced. Set as a property, not as the accessible name, which would
    // be one more event to handle.
    notice_->setProperty("announcement", window_->windowTitle());
    QAccessibleEvent event(notice_, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&event);
}

} // namespace kuaisou
