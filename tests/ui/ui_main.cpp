// The GUI tests' main: one application object for every test, drawing
// offscreen unless the caller chose a platform, and settings kept in a
// temporary folder.
#include "ui/device_arrival.h"
#include "config/settings.h"
#include "platform/settings_store.h"
#include "ui/application.h"
#include "ui/startup.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir settings;
    qputenv("RETROVO_CONFIG_DIR", settings.path().toUtf8());
    // The window checks for updates and offers bug reports when it shows: in
    // the tests those servers are a port of this machine where nothing
    // listens, unless a test starts its own.
    if (auto key = rtv::platform::RegKey::openForWriting(rtv::settingsKeyPath())) {
        key->setText("UpdateServer", "http://127.0.0.1:9");
        key->setText("BugReportServer", "http://127.0.0.1:9/report/");
        key->commit();
    }
    rtv::ui::Application app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    rtv::ui::loadFileTypeTables();
    // Devices other programs attach on this machine stay out of the tests.
    rtv::ui::DeviceArrival::setSystemSourceEnabled(false);
    return RUN_ALL_TESTS();
}
