// The filter dialog: name fragment, date range, size bound, and hiding of
// overwritten and temporary files.
#pragma once

#include <QDate>
#include <QDialog>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace rtv::ui {

class FilterDialog : public QDialog {
    Q_OBJECT
public:
    explicit FilterDialog(QWidget* parent = nullptr);

    // Sets the texts, loads the filter state, places the dialog beside
    // `mainWindow` and shows it modally.
    int showFor(QWidget* mainWindow);

    void tbSetClick();
    void tbClearClick();

    // Controls, named as the dialog knows them.
    QCheckBox* NameHTMLCheckBox;
    QLineEdit* NameAdvEdit;
    QCheckBox* DateHTMLCheckBox;
    QComboBox* DateALComboBox;
    QLabel* FromHTMLStaticText;
    QLabel* ToHTMLStaticText;
    QDateEdit* FromDateDBAdvSpinEdit;
    QDateEdit* ToDateDBAdvSpinEdit;
    QCheckBox* SizeHTMLCheckBox;
    QComboBox* SizeALComboBox;
    QSpinBox* SizeDBAdvSpinEdit;
    QCheckBox* OverwrittenHTMLCheckBox;
    QCheckBox* TemporaryHTMLCheckBox;
    QPushButton* tbSet;
    QPushButton* tbCancel;
    QPushButton* tbClear;

    // A date edit holding a date before 1980 is drawn in red.
    static bool dateLooksWrong(const QDate& d);

signals:
    void filterChanged();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void applyTexts();
    void load();
    void enableDependents();
    void markDate(QDateEdit* edit);
};

// Date-times of the result records: days since 1899-12-30.
double dayNumber(const QDate& d);
QDate dateOfDayNumber(double t);

} // namespace rtv::ui
