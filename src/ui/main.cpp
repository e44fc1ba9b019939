// retrovo: the desktop program.
#include "common/drive_info.h"
#include "config/settings.h"
#include "preview/previewers.h"
#include "ui/startup.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QStringList>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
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
            images << a;
        }
    }
    rtv::ParseCommandLine(args);
    rtv::initStartupValues();
    rtv::LoadSettings();
    rtv::PreviewAdminMode = rtv::AdminMode;
    rtv::ui::loadFileTypeTables();
    QApplication::setApplicationName(QString::fromStdString(rtv::ProductName));
    // The installed desktop entry, so the desktop shows its icon for the window.
    QApplication::setDesktopFileName(QStringLiteral("retrovo"));
    rtv::ui::MainWindow window;
    for (const QString& path : images) window.addImage(path);
    window.show();
    return app.exec();
}
