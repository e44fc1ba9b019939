// retrovo: the desktop program.
#include "config/messages.h"
#include "config/settings.h"
#include "preview/previewers.h"
#include "common/status.h"
#include "ui/app_look.h"
#include "ui/application.h"
#include "ui/main_window.h"
#include "ui/pictures.h"
#include "ui/scripted_run.h"
#include "ui/single_instance.h"
#include "ui/startup.h"
#ifdef RETROVO_HAVE_NETWORK
#include "net/crash_report.h"
#endif

#include <QApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QSplashScreen>
#include <QStringList>

#ifndef _WIN32
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// SIGTERM (the session or the service manager ending us) reaches the event
// loop through a socket pair: the handler only writes one byte.
int g_signalPipe[2] = {-1, -1};
void onTerminate(int) {
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &b, 1);
}

} // namespace
#endif

int main(int argc, char** argv) {
    rtv::ui::Application app(argc, argv);
    std::vector<std::string> args;
    QStringList images;
    bool takeNext = false;
    for (const QString& a : app.arguments().mid(1)) {
        // Switches start with / or -; RS takes the next argument; anything
        // else names a disk image.
        bool isSwitch = (a.startsWith('/') && a.size() <= 3) || a.startsWith('-');
        if (isSwitch || takeNext) {
            args.push_back(a.toStdString());
            takeNext = isSwitch && a.mid(1).compare("RS", Qt::CaseInsensitive) == 0;
        } else {
            images << QFileInfo(a).absoluteFilePath();
        }
    }
    // Texts: the language module beside the program, then the override file.
    rtv::findLanguageModule();
    rtv::ParseCommandLine(args);
    rtv::initStartupValues();

    // One copy per user: a second start hands its images over and ends.
    const QString instanceName = rtv::ui::SingleInstance::defaultName();
    if (rtv::ui::SingleInstance::handOver(instanceName, images, 1500)) return 0;
    rtv::ui::SingleInstance instance(instanceName);
    instance.listen();

    rtv::LoadSettings();
#ifdef RETROVO_HAVE_NETWORK
    rtv::net::installCrashHandler();
#endif
    rtv::PreviewAdminMode = rtv::AdminMode;
    rtv::ui::loadFileTypeTables();
    QApplication::setApplicationName(QString::fromStdString(rtv::ProductName));
    rtv::ui::applyProgramLook(app);

    std::unique_ptr<QSplashScreen> splash;
    if (rtv::ShowStartupPicture) {
        rtv::ui::initPictures();
        splash = std::make_unique<QSplashScreen>(rtv::ui::startupPicture());
        splash->show();
        app.processEvents();
    }

    // The installed desktop entry, so the desktop shows its icon for the window.
    QApplication::setDesktopFileName(QStringLiteral("retrovo"));
    const QString scripted = rtv::ui::scriptedRecoveryFolder();
    if (!scripted.isEmpty()) rtv::ui::answerUnattended();
    rtv::ui::MainWindow window;
    for (size_t k = 0; k + 1 < args.size(); ++k)
        if (QString::fromStdString(args[k]).mid(1).compare("RS", Qt::CaseInsensitive) == 0 && rtv::overrideFile().empty())
            rtv::AddStatus(args[k + 1] + ": no such resource file; using the built-in texts", rtv::KindWarning, false);
    QObject::connect(&instance, &rtv::ui::SingleInstance::activated, &window, &rtv::ui::MainWindow::takeOver);

    // The end of the session: no questions, exit code 0.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, [&window](QSessionManager&) { window.endSession(); });
#ifndef _WIN32
    // On Windows the end of the session comes as the request above.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window, &app] {
            char b;
            [[maybe_unused]] ssize_t n = ::read(g_signalPipe[0], &b, 1);
            window.endSession();
            app.exit(0);
        });
        struct sigaction sa {};
        sa.sa_handler = onTerminate;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &sa, nullptr);
    }
#endif

    for (const QString& path : images) window.addImage(path);
    window.show();
    if (splash) splash->finish(&window);
    if (!scripted.isEmpty()) return rtv::ui::runScriptedRecovery(window, scripted);
    return app.exec();
}
