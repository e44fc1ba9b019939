// Helpers of the GUI tests.
#pragma once

#include <QAbstractItemView>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>

namespace uitest {

// Clicks the check box of `row` in the view's first column.
inline void clickCheckBox(QAbstractItemView* view, int row, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QModelIndex idx = view->model()->index(row, 0);
    view->scrollTo(idx);
    QStyleOptionViewItem opt;
    opt.initFrom(view->viewport());
    opt.rect = view->visualRect(idx);
    opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay |
                   QStyleOptionViewItem::HasDecoration;
    opt.decorationSize = view->iconSize();
    opt.showDecorationSelected = true;
    QRect check = view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, view);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, mods, check.center());
}

} // namespace uitest

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>

namespace uitest {

inline QString fixturePath(const QString& rel) { return QString(RETROVO_TEST_FIXTURES) + "/" + rel; }

// Decompresses a .zst fixture into `dir`; the image's path, empty on failure.
inline QString unpack(const QString& zst, const QString& dir) {
    QString out = dir + "/" + QFileInfo(zst).completeBaseName();
    int rc = QProcess::execute("zstd", {"-q", "-d", "-f", zst, "-o", out});
    return rc == 0 ? out : QString();
}

inline QJsonArray answerFiles(const QString& json) {
    QFile f(json);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object().value("files").toArray();
}

inline QString sha256Of(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

// Every file below `dir`, by name (the last one wins).
inline QMap<QString, QString> filesBelow(const QString& dir) {
    QMap<QString, QString> m;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        m.insert(it.fileName(), it.filePath());
    }
    return m;
}

} // namespace uitest
