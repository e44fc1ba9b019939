/*
 * Runs the update check and the update download on top of the two net clients, which report back
 * through callbacks set in the constructor. CheckForUpdates loads the network settings into m_net,
 * applies the proxy to both clients and starts the checker. UpdateCheckerDone records the check,
 * asks the user and, on yes, opens the progress window and starts the downloader with the public
 * key taken from that same m_net, so a check must come first. DownloadProgress feeds the window,
 * and DownloaderDone closes it and starts the installer. The Downloading flag and m_progress are
 * shared by all these steps and by abortAll.
 */
#include "ui/update_flow.h"

#include "config/settings.h"
#include "net/crash_report.h"
#include "net/net_errors.h"
#include "ui/dialogs.h"
#include "ui/qt_dispatcher.h"
#include "ui/send_progress.h"
#include "ui/texts.h"

#include "config/messages.h"
#include "platform/settings_store.h"

#include <QCoreApplication>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QUrlQuery>
#include <QWidget>

namespace rtv::ui {

QUrl downloadPageUrl() {
    QString site = qs(LoadStringRes(StrSiteAddress));
    if (!site.startsWith("http")) site = "https://" + site;
    auto key = platform::RegKey::openForReading(settingsKeyPath());
    uint32_t affiliate = ReadRegNumber(key.get(), "Source", 0);
    QUrl url(site + "/download.html");
    QUrlQuery query;
    query.addQueryItem("ver", qs(ProgramVersion));
    query.addQueryItem("aff", QString::number(affiliate));
    query.addQueryItem("i", QString::number(net::todayDayNumber()));
    url.setQuery(query);
    return url;
}

// Both clients get a dispatcher from installQtDispatcher, and the callbacks capture this; the
// destructor's abortAll stops both clients before the members go away.
UpdateFlow::UpdateFlow(QWidget* window)
    : QObject(window), m_window(window), m_checker(installQtDispatcher()), m_downloader(installQtDispatcher()) {
    // The default sets ShuttingDown before leaving the event loop with exit code 0.
    quitProgram = [] {
        ShuttingDown = true;
        QCoreApplication::exit(0);
    };
    m_checker.OnDone = [this](const net::UpdateOffer& offer) { UpdateCheckerDone(offer); };
    m_downloader.OnProgress = [this](int64_t bytes) { DownloadProgress(bytes); };
    m_downloader.OnDone = [this](const net::DownloadResult& r) { DownloaderDone(r); };
}

UpdateFlow::~UpdateFlow() {
    abortAll();
    closeSendProgress(m_progress);
}

TfmSendProgress* UpdateFlow::progressWindow() const { return m_progress; }

bool UpdateFlow::checkIfDue() {
    if (!net::UpdateDue(Settings.UpdatePeriod, Settings.LastUpdateCheck, net::todayDayNumber())) return false;
    CheckForUpdates();
    return true;
}

void UpdateFlow::CheckForUpdates() {
    if (Downloading) return;
    // The settings are read again on every check and pushed to both clients, so proxy changes
    // apply to the next check and to the download it may start.
    m_net = net::LoadNetSettings();
    net::applyProxySettings(m_checker.client(), m_net);
    net::applyProxySettings(m_downloader.client(), m_net);
    m_checker.start(m_net.UpdateServer);
}

void UpdateFlow::abortAll() {
    m_checker.abort();
    m_downloader.abort();
    if (Downloading) {
        Downloading = false;
        closeSendProgress(m_progress);
    }
}

void UpdateFlow::UpdateCheckerDone(const net::UpdateOffer& offer) {
    // A refused connection does not count: the next start asks again.
    if (net::checkCounts(offer.errcode)) {
        Settings.LastUpdateCheck = net::todayDayNumber();
        SaveSettings(SettingsPart::UpdateCheck);
    }
    // Version and URL are kept on any successful answer, even when it names no newer version.
    if (offer.errcode == 0) {
        DownloadURL = QString::fromStdString(offer.downloadUrl);
        NewVersion = QString::fromStdString(offer.version);
    }
    if (offer.errcode == 0 && offer.newer) {
        const QString title = qs(ProductName);
        const QString available = title + " version " + NewVersion + " is available";
        // The tray balloon is hidden again once the question has an answer.
        showBalloon(available);
        auto answer = messageBox(m_window, QMessageBox::Question, title,
                                 available + ".\r\nDo you want to download and install it?",
                                 QMessageBox::Yes | QMessageBox::No);
        if (m_tray) m_tray->hide();
        if (answer == QMessageBox::Yes) {
            Downloading = true;
            closeSendProgress(m_progress);
            m_progress = new TfmSendProgress(m_window);
            m_progress->setStatus("Downloading...");
            m_progress->show();
            // The installer goes to a folder named after the normalized offered version, under
            // updatesFolder().
            std::string folder = net::updatesFolder() + "/" + net::normalVersion(offer.version);
            m_downloader.start(offer.downloadUrl, folder, m_net.UpdatePublicKey);
        }
    }
    // Emitted in every case, after the question and any download start.
    emit checkFinished(offer.errcode);
}

void UpdateFlow::DownloadProgress(int64_t bytes) {
    if (m_progress) m_progress->setStatus(qs(net::downloadedText(bytes)));
}

void UpdateFlow::DownloaderDone(const net::DownloadResult& result) {
    closeSendProgress(m_progress);
    // Downloading is cleared before either signal, so listeners see the download as ended.
    Downloading = false;
    const QString title = qs(ProductName);
    if (!result.ok) {
        // Nothing was saved, so nothing can be started.
        messageBox(m_window, QMessageBox::Warning, title,
                   "The update was not installed: " + qs(result.reason) + ".");
        emit downloadFinished(false, false);
        return;
    }
    // The part after the last '/': "/u/setup.exe" gives "setup.exe"; a path with no '/' is taken
    // whole, since npos + 1 is 0.
    InstallerName = qs(result.path.substr(result.path.rfind('/') + 1));
    bool started = net::startInstaller(result.path);
    // Emitted before quitProgram, so listeners still hear of a started installer.
    emit downloadFinished(true, started);
    if (started) {
        if (quitProgram) quitProgram();
        return;
    }
    messageBox(m_window, QMessageBox::Warning, title,
               "The installer was saved as " + qs(result.path) + " but could not be started.");
}

void UpdateFlow::showBalloon(const QString& text) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    // Created once, on the first balloon, owned by this object and showing the window's icon.
    if (!m_tray) m_tray = new QSystemTrayIcon(m_window->windowIcon(), this);
    m_tray->show();
    m_tray->showMessage(qs(ProductName), text, QSystemTrayIcon::Information);
}

} // namespace rtv::ui
