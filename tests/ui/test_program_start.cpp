// Start-up and shut-down of the desktop program: the second start handing
// its images to the running copy, the UPDATE and HELP addresses and what the
// user is told when nothing can open them, the end of the session, and
// settings changed elsewhere picked up on activation.
#include "config/messages.h"
#include "net/crash_report.h"
#include "platform/settings_store.h"
#include "ui/device_arrival.h"
#include "ui/single_instance.h"

#include "main_window_fixture.h"
#include "support/missing_equipment.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QUrlQuery>

#include <atomic>
#include <thread>

using namespace uitest;

// The built program, which the tests below start.
static QString desktopProgram() {
#ifdef _WIN32
    return QString(RETROVO_BINARY_DIR) + "/src/ui/retrovo.exe";
#else
    return QString(RETROVO_BINARY_DIR) + "/src/ui/retrovo";
#endif
}

TEST(SingleInstance, SecondStartHandsOverItsImages) {
    const QString name = "retrovo-test-" + QString::number(QCoreApplication::applicationPid());
    EXPECT_FALSE(SingleInstance::handOver(name, {"/x.img"}, 300)); // nobody listens yet
    SingleInstance first(name);
    ASSERT_TRUE(first.listen());
    QSignalSpy spy(&first, &SingleInstance::activated);
    // The handing-over side blocks; the running copy answers from its loop.
    std::atomic<bool> handed = false;
    std::thread other([&] { handed = SingleInstance::handOver(name, {"/a.img", "/b c.img"}); });
    bool received = spy.wait(5000);
    QTest::qWait(50); // the answer goes out
    other.join();
    ASSERT_TRUE(received);
    EXPECT_EQ(spy[0][0].toStringList(), QStringList({"/a.img", "/b c.img"}));
    EXPECT_TRUE(handed);

    // A copy that crashed left its socket behind: the next one takes it over.
    SingleInstance second(name);
    EXPECT_TRUE(second.listen());
}

TEST_F(MainWindowTest, SecondProgramStartBringsTheWindowForwardWithItsImages) {
    const QString program = desktopProgram();
    if (!QFileInfo::exists(program)) SKIP_FOR_MISSING("the desktop program is not built");
    QString image = unpackUiImage();
    ASSERT_FALSE(image.isEmpty());
    MainWindow w;
    SingleInstance instance(SingleInstance::defaultName());
    ASSERT_TRUE(instance.listen());
    QObject::connect(&instance, &SingleInstance::activated, &w, &MainWindow::takeOver);

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(env);
    second.start(program, {"/N", image});
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_EQ(DriveList.size(), 1u); // the image came over and is in the tree
    EXPECT_EQ(QString::fromStdString(DriveList[0].Parent), image);
    EXPECT_TRUE(DriveList[0].Selected);
}

// The program itself, unattended: it scans the image it is given, ticks
// everything found and recovers it into the folder the environment names.
TEST_F(MainWindowTest, UnattendedRunRecoversEveryDeletedFile) {
    const QString program = desktopProgram();
    if (!QFileInfo::exists(program)) SKIP_FOR_MISSING("the desktop program is not built");
    const QString image = unpackUiImage();
    ASSERT_FALSE(image.isEmpty());
    const QJsonArray answers = uitest::answerFiles(uitest::fixturePath("ui/ui-deleted.json"));
    const QString out = m_tmp.path() + "/unattended";

    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("RETROVO_RECOVER_ALL_TO", out);
    run.setProcessEnvironment(env);
    run.start(program, {image});
    ASSERT_TRUE(run.waitForFinished(60000)) << run.readAllStandardError().toStdString();
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();

    const QMap<QString, QString> written = uitest::filesBelow(out);
    int deleted = 0;
    for (const QJsonValue& v : answers) {
        const QJsonObject f = v.toObject();
        const QString name = f.value("name").toString();
        if (!f.value("deleted").toBool()) {
            EXPECT_FALSE(written.contains(name)) << name.toStdString();
            continue;
        }
        ++deleted;
        ASSERT_TRUE(written.contains(name)) << name.toStdString();
        EXPECT_EQ(uitest::sha256Of(written[name]), f.value("sha256").toString()) << name.toStdString();
    }
    EXPECT_EQ(written.size(), deleted);

}

#ifdef RETROVO_HAVE_NETWORK
TEST_F(MainWindowTest, UpdateAndHelpAddressesAndNoBrowser) {
    {
        auto key = platform::RegKey::openForWriting(settingsKeyPath());
        ASSERT_TRUE(key);
        key->setNumber("Source", 4711);
        ASSERT_TRUE(key->commit());
    }
    QUrl update = MainWindow::updateUrl();
    QUrlQuery q(update);
    EXPECT_EQ(q.queryItemValue("ver"), QString::fromStdString(ProgramVersion));
    EXPECT_EQ(q.queryItemValue("aff"), "4711");
    EXPECT_EQ(q.queryItemValue("i").toInt(), QDate(1899, 12, 30).daysTo(QDate::currentDate()));
    QUrl help = MainWindow::helpUrl(); // no help file beside the test program
    EXPECT_EQ(QUrlQuery(help).queryItemValue("wizard"), QString::fromStdString(WizardMode));

    MainWindow w;
    QList<QUrl> opened;
    setUrlOpener([&](const QUrl& u) {
        opened << u;
        return false; // no browser, no file manager
    });
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto clickCommand = [&](const QString& text) {
        for (BarCommand* c : w.findChildren<BarCommand*>())
            if (c->text() == text) QTest::mouseClick(c, Qt::LeftButton);
    };
    clickCommand("UPDATE");
    clickCommand("HELP");
    setUrlOpener(nullptr);
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0], update);
    EXPECT_EQ(opened[1], help);
    for (const QUrl& u : opened)
        EXPECT_TRUE(statusText(w).contains("Could not open " + u.toString() + ": no web browser or file manager"))
            << statusText(w).toStdString();
}
#endif

TEST_F(MainWindowTest, EndOfSessionClosesWithoutQuestions) {
    Settings.DisableExitPopup = false; // the exit reminder would ask
    SaveSettings();
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    bool aborted = false;
    w.onAbortTransfers = [&] { aborted = true; };
    const QString newDest = m_tmp.path();
    w.destinationEdit()->setText(newDest);
    w.endSession();
    EXPECT_TRUE(ShuttingDown);
    EXPECT_TRUE(StopRequested);
    EXPECT_TRUE(aborted);
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(m_boxes.isEmpty());
    EXPECT_TRUE(m_others.isEmpty()); // no exit reminder
    EXPECT_TRUE(w.deviceArrival()->suspended());
    LoadSettings();
    EXPECT_EQ(QString::fromStdString(Settings.DestinationPath), newDest);
    ShuttingDown = false;
    StopRequested = false;
}

TEST_F(MainWindowTest, ActivationPicksUpSettingsSavedElsewhere) {
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.scanModeLabel()->text(), "Using: DefaultScan");
    Settings.SmartScan = true; // as another copy or the settings dialog would store them
    Settings.HexPreview = true;
    SaveSettings();
    Settings = TProgramSettings{};
    w.activateWindow();
    QApplication::setActiveWindow(&w);
    if (!QTest::qWaitForWindowActive(&w)) GTEST_SKIP() << "this platform does not activate windows";
    QEvent activation(QEvent::ActivationChange);
    QApplication::sendEvent(&w, &activation);
    EXPECT_TRUE(Settings.SmartScan);
    EXPECT_EQ(w.scanModeLabel()->text(), "Using: SmartScan");
    EXPECT_TRUE(w.hexBox()->isChecked());
}

TEST_F(MainWindowTest, TextsComeFromTheLanguageModule) {
#ifndef RETROVO_LANGUAGE_MODULES
    GTEST_SKIP() << "the test language modules are not built";
#else
    const std::string kept = findLanguageModule(RETROVO_LANGUAGE_MODULES, "retrovo_test_");
    ASSERT_FALSE(kept.empty());
    initStartupValues();
    {
        MainWindow w;
        QToolBox* nav = w.navigation();
        EXPECT_EQ(nav->itemText(nav->indexOf(w.driveTree())), "Module drives");
        EXPECT_EQ(w.stopButton()->text(), "Stop"); // the module lacks it: the program's own
    }
    unloadLanguageModule();
    initStartupValues();
#endif
}
