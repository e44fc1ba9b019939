#include "ui/pictures.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#ifndef RETROVO_PICTURES_AS_PNG
#include <QSvgRenderer>
#endif

#include <algorithm>

static void initRetrovoPictures() { Q_INIT_RESOURCE(pictures); }

namespace rtv::ui {

void initPictures() {
    static bool done = false;
    if (!done) {
        initRetrovoPictures();
        done = true;
    }
}

namespace {

QString resourceName(const QString& name) { return QStringLiteral(":/pictures/%1.svg").arg(name); }

#ifndef RETROVO_PICTURES_AS_PNG

QByteArray svgText(const QString& name) {
    initPictures();
    QFile f(resourceName(name));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

QPixmap render(const QByteArray& svg, QSize size) {
    QSvgRenderer renderer(svg);
    if (!renderer.isValid() || size.isEmpty()) return {};
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p);
    return pm;
}

QPixmap renderPicture(const QString& name, QSize size) { return render(svgText(name), size); }

QPixmap renderStep(const QString& name, const char* fill, const char* ring, const char* glyph, QSize size) {
    QByteArray svg = svgText(name);
    svg.replace("FILL", fill).replace("RING", ring).replace("GLYPH", glyph);
    return render(svg, size);
}

#else

// The pictures come rendered at four times their drawn size and are scaled
// down to the size asked.
QImage renderedPicture(const QString& name, QSize size) {
    initPictures();
    QImage img(resourceName(name));
    if (img.isNull() || size.isEmpty()) return {};
    return img.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QPixmap renderPicture(const QString& name, QSize size) { return QPixmap::fromImage(renderedPicture(name, size)); }

// A step picture is rendered with its fill, ring and glyph in pure red,
// green and blue: every pixel, edges included, is a mix of the three, so
// the same mix of the state's colours is the picture in those colours.
QPixmap renderStep(const QString& name, const char* fill, const char* ring, const char* glyph, QSize size) {
    QImage img = renderedPicture(name, size);
    const QColor colours[3] = {QColor(fill), QColor(ring), QColor(glyph)};
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const int parts[3] = {qRed(line[x]), qGreen(line[x]), qBlue(line[x])};
            int channel[3] = {0, 0, 0};
            for (int k = 0; k < 3; ++k) {
                channel[0] += parts[k] * colours[k].red();
                channel[1] += parts[k] * colours[k].green();
                channel[2] += parts[k] * colours[k].blue();
            }
            line[x] = qRgba(std::min(255, channel[0] / 255), std::min(255, channel[1] / 255),
                            std::min(255, channel[2] / 255), qAlpha(line[x]));
        }
    }
    return QPixmap::fromImage(img);
}

#endif

} // namespace

QPixmap picture(const QString& name, QSize size) { return renderPicture(name, size); }

QIcon icon(const QString& name) {
    static QHash<QString, QIcon> cache;
    auto it = cache.find(name);
    if (it != cache.end()) return *it;
    QIcon ic;
    for (int s : {16, 32, 64}) {
        QPixmap pm = picture(name, QSize(s, s));
        if (!pm.isNull()) ic.addPixmap(pm);
    }
    cache.insert(name, ic);
    return ic;
}

QPixmap stepPicture(StepKind kind, int state, int size) {
    // Colours per state; odd states are the hover pictures of the state below.
    struct Look {
        const char* fill;
        const char* ring;
        const char* glyph;
    };
    static const Look looks[7] = {
        {"#f08c2e", "#ffd7a8", "#ffffff"}, // 0 running
        {"#ffa64d", "#ffffff", "#ffffff"}, // 1 running, hover
        {"#2f8fd8", "#9fd2ff", "#ffffff"}, // 2 ready
        {"#46a6f0", "#ffffff", "#ffffff"}, // 3 ready, hover
        {"#1fae62", "#a6f0c6", "#ffffff"}, // 4 done
        {"#2cc573", "#ffffff", "#ffffff"}, // 5 done, hover
        {"#4d5f78", "#6f819a", "#9aa8bb"}, // 6 disabled
    };
    state = std::clamp(state, 0, 6);
    QString base = state <= 1 ? QStringLiteral("step_busy")
                              : (kind == StepKind::Scan ? QStringLiteral("step_scan") : QStringLiteral("step_recover"));
    return renderStep(base, looks[state].fill, looks[state].ring, looks[state].glyph, QSize(size, size));
}

const QIcon& statusIcon(int index) {
    static const QIcon icons[5] = {icon("status_excellent"), icon("status_good"), icon("status_poor"),
                                   icon("status_fair"), icon("status_overwritten")};
    return icons[std::clamp(index, 0, 4)];
}

} // namespace rtv::ui
