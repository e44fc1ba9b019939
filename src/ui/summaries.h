// The scan summary, the recovery summary and the exit reminder.
#pragma once

#include "common/write_result.h"

#include <QDialog>
#include <QString>

#include <functional>

class QHBoxLayout;
class QPushButton;

namespace rtv::ui {

// Results of the exit reminder.
enum ExitReminderResult : int { ExitContinue = 1, ExitClosed = 2, ExitRescanSmart = 6, ExitRescanDeep = 10 };

struct ScanSummaryCounts {
    int64_t Total = 0;
    int64_t Deleted = 0; // of Total; the others are still present on the drive
    int64_t Photos = 0;
    int64_t Documents = 0;
    int64_t Misc = 0; // may be negative when files count in several categories
};
// From the found files and the category counts.
ScanSummaryCounts scanSummaryCounts();
// The summary's information text, filled in.
QString scanSummaryText(const ScanSummaryCounts& c);

// The recovery summary's counts of what did not come back whole.
QString recoverySummaryText(const RecoveryCounters& r);

// Each builds its window, shows it modally over `mainWindow` and frees it.
void ShowScanSummary(QWidget* mainWindow);
void ShowRecoverySummary(QWidget* mainWindow);
int ShowExitReminder(QWidget* mainWindow);

// The summaries' frame: borderless, painted background, close mark.
class SummaryWindow : public QDialog {
    Q_OBJECT
public:
    SummaryWindow(QWidget* parent, const QString& headline, const QString& count, const QString& noun,
                  const QString& info, const QString& next, const QString& buttonText, const QString& buttonHint);
    QString allText() const; // every text shown, for tests
    void clickButton();
    // A further button before the main one; clicking it runs `action` and
    // leaves the window open.
    QPushButton* addButton(const QString& text, std::function<void()> action);

signals:
    void buttonClicked();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QHBoxLayout* m_bottom = nullptr;
};

} // namespace rtv::ui
