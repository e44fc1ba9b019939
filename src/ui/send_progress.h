// The small always-on-top window that shows a transfer running: an update
// download or bug reports being sent.
#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;

namespace rtv::ui {

class TfmSendProgress : public QDialog {
    Q_OBJECT
public:
    explicit TfmSendProgress(QWidget* parent = nullptr);
    void setStatus(const QString& text);
    QString status() const;

    QProgressBar* Progress = nullptr; // endless
    QLabel* lStatus = nullptr;

protected:
    void closeEvent(QCloseEvent* e) override; // only the program closes it
    void keyPressEvent(QKeyEvent* e) override;

private:
    friend void closeSendProgress(TfmSendProgress*);
    bool m_closing = false;
};

// Closes and frees the window.
void closeSendProgress(TfmSendProgress* window);

} // namespace rtv::ui
