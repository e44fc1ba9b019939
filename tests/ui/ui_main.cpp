// The GUI tests' main: one application object for every test, drawing
// offscreen unless the caller chose a platform, and settings kept in a
// temporary folder.
#include "ui/startup.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir settings;
    qputenv("RETROVO_CONFIG_DIR", settings.path().toUtf8());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    rtv::ui::loadFileTypeTables();
    return RUN_ALL_TESTS();
}
