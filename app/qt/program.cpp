#include "app/qt/program.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace kuaisou {

void setUpApplication() {
    QApplication::setApplicationName(QStringLiteral("kuaisou"));
    // The menu entry's name, which is also the AppStream id: the window is
    // matched to the entry by it (Wayland's app id).
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.kuaisou"));
    QApplication::setWindowIcon(programIcon());
    // The window's own texts are Chinese whatever the locale, and so are Qt's
    // (the message boxes' buttons, the boxes' context menus): without Qt's
    // translations installed they stay English.
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China),
                         QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

std::unique_ptr<QtWindow> showMainWindow(FileServices &files) {
    auto window = std::make_unique<QtWindow>(files);
    window->load();
    window->show();
    return window;
}

} // namespace kuaisou
