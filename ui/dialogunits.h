#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QSize>
#include <QString>

namespace lineko {

// Window definitions give positions and sizes in dialog units of the window's
// font: a quarter of the average character width across, an eighth of the line
// height down.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font) {
        const QFontMetrics metrics(font);
        // The average width of the Latin letters, as dialog units are defined.
        static const QString kLetters =
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        x_ = metrics.horizontalAdvance(kLetters) / double(kLetters.size()) / 4.0;
        y_ = metrics.height() / 8.0;
    }
    int x(int units) const { return qRound(units * x_); }
    int y(int units) const { return qRound(units * y_); }
    QRect rect(int x0, int y0, int w, int h) const { return {x(x0), y(y0), x(w), y(h)}; }
    QSize size(int w, int h) const { return {x(w), y(h)}; }

private:
    double x_ = 1.0;
    double y_ = 1.0;
};

}  // namespace lineko
