// The network services of the main window: the update check at its first
// showing, the offer to send saved bug reports at start, and the end of
// every transfer when it closes.
#pragma once

#include <QObject>

class QWidget;

namespace rtv::ui {

class BugReportOffer;
class UpdateFlow;

class NetServices : public QObject {
    Q_OBJECT
public:
    // Watches `window` for its first showing.
    explicit NetServices(QWidget* window);

    UpdateFlow* updates() const { return m_updates; }
    BugReportOffer* reports() const { return m_reports; }

    // Ends the web transfers (the window closes, the session ends).
    void abortTransfers();
    // The program ends: errors are silent from now on, transfers end.
    void shutDown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // At the first start: may the program check for updates and offer bug
    // reports? The answer sets both settings and is kept.
    void askOnce();

    QWidget* m_window;
    UpdateFlow* m_updates;
    BugReportOffer* m_reports;
    bool m_shown = false;
};

} // namespace rtv::ui
