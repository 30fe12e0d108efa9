#pragma once
// Closes the summary box that a search through the Qt window ends with, as
// the user would, and records what it showed.

#include "app/qt/qt_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>

#include <functional>

namespace kuaisou::testing {

/// What the summary box showed, and the window's state while it was open.
struct Summary {
    bool shown = false;
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::Information;
    qsizetype buttons = 0;
    bool startEnabled = true;
    bool stopEnabled = false;
    QString caption;      // the window's, as the widget keeps it
    QString shownCaption; // as the window system was given it
};

/// Watches, from a timer, for the summary box that a search opens; records it
/// and closes it with its OK button, as the user would. `duringSearch` runs at
/// every turn of the timer before that, inside the search's event pumps.
class SummaryCloser {
public:
    explicit SummaryCloser(QtWindow &window, std::function<void()> duringSearch = {}) {
        QObject::connect(&timer_, &QTimer::timeout, [this, &window, duringSearch] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box) {
                if (duringSearch && !summary.shown)
                    duringSearch();
                return;
            }
            summary.shown = true;
            summary.text = box->text();
            summary.title = box->windowTitle();
            summary.icon = box->icon();
            summary.buttons = box->buttons().size();
            summary.startEnabled = window.startEnabled();
            summary.stopEnabled = window.stopEnabled();
            summary.caption = window.windowTitle();
            summary.shownCaption = window.windowHandle() ? window.windowHandle()->title() : QString();
            box->button(QMessageBox::Ok)->click();
        });
        timer_.start(0);
    }
    SummaryCloser(const SummaryCloser &) = delete;
    SummaryCloser &operator=(const SummaryCloser &) = delete;

    Summary summary;

private:
    QTimer timer_;
};

} // namespace kuaisou::testing
