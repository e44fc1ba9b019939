// Helpers of the GUI tests.
#pragma once

#include <QAbstractItemView>
#include <QHash>
#include <QImage>
#include <QWidget>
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

inline double luminance(QRgb c) { return 0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c); }

// True when some pixel of the widget differs clearly from its most common
// colour (its background): text drawn in the background's colour leaves
// none.
inline bool showsText(QWidget* w) {
    // As seen in the window, with whatever the widget is drawn over.
    QWidget* top = w->window();
    QImage img = top->grab(QRect(w->mapTo(top, QPoint(0, 0)), w->size())).toImage().convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) ++counts[img.pixel(x, y)];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it.value() > most) most = it.value(), background = it.key();
    int contrasting = 0;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (std::abs(luminance(it.key()) - luminance(background)) > 90) contrasting += it.value();
    return contrasting > 20;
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
    // Under wine there is no zstd: scripts/test-windows unpacked the
    // fixtures beforehand, at the same relative paths.
    const QString unpacked = qEnvironmentVariable("RETROVO_UNPACKED_FIXTURES");
    if (!unpacked.isEmpty()) {
        QString relative = QDir(RETROVO_TEST_FIXTURES).relativeFilePath(zst);
        relative.chop(QFileInfo(zst).suffix().size() + 1);
        QFile::remove(out);
        return QFile::copy(unpacked + "/" + relative, out) ? out : QString();
    }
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
        // The report a recovery leaves is not one of the files it recovered.
        if (it.fileName().startsWith("recovery-report")) continue;
        m.insert(it.fileName(), it.filePath());
    }
    return m;
}

} // namespace uitest
