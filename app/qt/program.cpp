#include "app/qt/program.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace kuaisou {

namespace {

std::string environment(const char *name) {
    const char *value = std::getenv(name);
    std::string text = value ? value : "";
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return text;
}

/// The line that tells that the display could not be opened, and which
/// variable to set: QT_QPA_PLATFORM when it names a platform, otherwise
/// DISPLAY. Control characters of their values show as '?', so it stays one
/// line.
std::string noDisplayLine() {
    const std::string platform = environment("QT_QPA_PLATFORM");
    if (!platform.empty())
        return "kuaisou: 无法打开显示, Qt 平台 " + platform + " 无法启动, 请检查 QT_QPA_PLATFORM" +
               " (cannot open the display: the Qt platform \"" + platform + "\" did not start; check QT_QPA_PLATFORM)";
    // Qt's platform is X11 by default; a Wayland session names its display
    // in WAYLAND_DISPLAY.
    const std::string display = environment("DISPLAY");
    if (display.empty())
        return "kuaisou: 无法打开显示, 请设置 DISPLAY (cannot open the display: set DISPLAY, or WAYLAND_DISPLAY)";
    return "kuaisou: 无法打开显示 " + display + ", 请检查 DISPLAY (cannot open the display " + display +
           "; check DISPLAY)";
}

/// Qt's messages while the application is being made, from any thread.
struct StartingMessages {
    struct Held {
        QtMsgType type;
        std::string category;
        QString text;
    };
    std::mutex mutex;
    bool starting = false;
    QtMessageHandler passOn = nullptr;
    std::vector<Held> held;
};

StartingMessages &startingMessages() {
    static StartingMessages messages;
    return messages;
}

void holdWhileStarting(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    StartingMessages &m = startingMessages();
    std::unique_lock lock(m.mutex);
    if (!m.starting) {
        // Made already: a late call from another thread.
        lock.unlock();
        m.passOn(type, context, text);
        return;
    }
    if (type == QtFatalMsg) {
        // While the application is being made, the platform that could not
        // start, that is the display. Qt would abort once this returns.
        std::fprintf(stderr, "%s\n", noDisplayLine().c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    m.held.push_back({type, context.category ? context.category : "default", text});
}

} // namespace

std::unique_ptr<QApplication> openApplication(int &argc, char **argv) {
    StartingMessages &m = startingMessages();
    {
        const std::lock_guard lock(m.mutex);
        m.starting = true;
    }
    m.passOn = qInstallMessageHandler(holdWhileStarting);
    auto application = std::make_unique<QApplication>(argc, argv);
    std::vector<StartingMessages::Held> held;
    {
        const std::lock_guard lock(m.mutex);
        m.starting = false;
        held.swap(m.held);
    }
    qInstallMessageHandler(m.passOn);
    for (const StartingMessages::Held &message : held)
        m.passOn(message.type, QMessageLogContext(nullptr, 0, nullptr, message.category.c_str()), message.text);
    return application;
}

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

std::unique_ptr<QtWindow> showMainWindow(FileServices &files, Walker *walker) {
    auto window = std::make_unique<QtWindow>(files, walker);
    window->load();
    window->show();
    return window;
}

} // namespace kuaisou
