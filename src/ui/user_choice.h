// The FAT copy choice: when the two allocation tables disagree, the user
// picks which copy to believe.
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace rtv::ui {

class TfmUserChoice : public QDialog {
    Q_OBJECT
public:
    explicit TfmUserChoice(QWidget* parent = nullptr);

    QLabel* hlInfo;
    QLabel* InfoHTMLabel;
    QRadioButton* hrbPrimary;
    QRadioButton* hrbSecondary;
    QCheckBox* hcbDontAsk;
    QPushButton* tbSet;

protected:
    void paintEvent(QPaintEvent*) override;
};

// Registers the dialog as the FAT engine's question. The engine may ask from
// the scan worker: the dialog then runs on the main thread while it waits.
void installFatCopyQuestion(QWidget* mainWindow);

} // namespace rtv::ui
