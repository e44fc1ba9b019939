// The update check of the desktop program: at the first showing of the main
// window when the chosen period has passed, a question when the server names
// a newer version, the download with its progress window, and the start of
// the verified installer (after which the program ends).
#pragma once

#include "net/net_settings.h"
#include "net/update.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QSystemTrayIcon;
class QUrl;
class QWidget;

namespace rtv::ui {

// The product's download page for the UPDATE command: the web site +
// "/download.html" with our version ("ver"), the affiliate number ("aff",
// the stored value "Source", 0 when none) and today's day number ("i").
QUrl downloadPageUrl();

class TfmSendProgress;

class UpdateFlow : public QObject {
    Q_OBJECT
public:
    explicit UpdateFlow(QWidget* window);
    ~UpdateFlow() override;

    // Starts the check when UpdatePeriod and LastUpdateCheck say it is due;
    // returns whether it did. Never waits for the server.
    bool checkIfDue();
    // Asks the update server now (nothing while a download runs).
    void CheckForUpdates();
    // Ends the check and the download (closing, end of the session).
    void abortAll();

    QString NewVersion;
    QString DownloadURL;
    QString InstallerName;
    bool Downloading = false;

    bool checking() const { return m_checker.busy(); }
    TfmSendProgress* progressWindow() const;
    // Ends the program once the installer has started; tests replace it.
    std::function<void()> quitProgram;

signals:
    void checkFinished(int errcode);
    void downloadFinished(bool saved, bool started);

private:
    void UpdateCheckerDone(const net::UpdateOffer& offer);
    void DownloadProgress(int64_t bytes);
    void DownloaderDone(const net::DownloadResult& result);
    void showBalloon(const QString& text);

    QWidget* m_window;
    net::UpdateChecker m_checker;
    net::UpdateDownloader m_downloader;
    net::NetSettings m_net;
    QPointer<TfmSendProgress> m_progress;
    QSystemTrayIcon* m_tray = nullptr;
};

} // namespace rtv::ui
