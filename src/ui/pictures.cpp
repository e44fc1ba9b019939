#include "ui/pictures.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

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

QByteArray svgText(const QString& name) {
    initPictures();
    QFile f(QStringLiteral(":/pictures/%1.svg").arg(name));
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

} // namespace

QPixmap picture(const QString& name, QSize size) { return render(svgText(name), size); }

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
    QByteArray svg = svgText(base);
    svg.replace("FILL", looks[state].fill).replace("RING", looks[state].ring).replace("GLYPH", looks[state].glyph);
    return render(svg, QSize(size, size));
}

const QIcon& statusIcon(int index) {
    static const QIcon icons[5] = {icon("status_excellent"), icon("status_good"), icon("status_poor"),
                                   icon("status_fair"), icon("status_overwritten")};
    return icons[std::clamp(index, 0, 4)];
}

} // namespace rtv::ui
