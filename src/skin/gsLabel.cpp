/*
 * Splits a caption into words, wraps and paints them, and reports presses and clicks. Painting
 * goes through Layout(), which without Justify returns the caption as one piece at (0, 0), and
 * otherwise places the lines from WrapLines(). Nothing of this is cached: each paint measures
 * again with the current font and size, so a change of either needs only a repaint.
 */
#include "skin/gsLabel.h"

#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "skin/gsAccessible.h"
#include "skin/gsSkinFunctions.h"

namespace {

bool IsBlank(QChar c) {
    return c.unicode() >= 1 && c.unicode() <= 32;
}

}  // namespace

TgsLabel::TgsLabel(QWidget *parent) : QWidget(parent) {
    TgsAccessible::Install();
}

void TgsLabel::SetCaption(const QString &caption) {
    if (caption == FCaption) return;
    FCaption = caption;
    update();
}

void TgsLabel::SetJustify(bool justify) {
    if (justify == FJustify) return;
    FJustify = justify;
    update();
}

void TgsLabel::SetTransparent(bool transparent) {
    FTransparent = transparent;
    update();
}

void TgsLabel::SetFontColor(const QColor &color) {
    FFontColor = color;
    update();
}

QStringList TgsLabel::SplitWords(const QString &text) {
    QStringList words;
    const int n = text.size();
    int i = 0;
    while (i < n && IsBlank(text[i])) ++i;
    while (i < n) {
        QString word;
        // A quote opens a run only at the start of a word; inside an unquoted word it is an
        // ordinary character. The text "a ""b"" c" d gives the two words a "b" c and d. A run with
        // no closing quote goes on to the end of the text.
        if (text[i] == u'"') {
            ++i;
            while (i < n) {
                if (text[i] == u'"') {
                    if (i + 1 < n && text[i + 1] == u'"') {
                        word += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                word += text[i++];
            }
        } else {
            const int start = i;
            while (i < n && !IsBlank(text[i])) ++i;
            word = text.mid(start, i - start);
        }
        words << word;
        while (i < n && IsBlank(text[i])) ++i;
    }
    return words;
}

QStringList TgsLabel::WrapLines() const {
    QStringList lines;
    QString line;
    for (const QString &word : SplitWords(FCaption)) {
        // The word is measured without the blank that follows it, so a line that fits exactly is
        // not broken.
        if (TgsSkinFunctions::TextWidth(font(), line + word) > width()) {
            lines << line.trimmed();
            line = word + u' ';
        } else {
            line += word + u' ';
        }
    }
    line = line.trimmed();
    if (!line.isEmpty()) lines << line;
    return lines;
}

QList<TgsLabel::TWordPlace> TgsLabel::Layout() const {
    QList<TWordPlace> places;
    if (!FJustify) {
        places.append({FCaption, 0, 0});
        return places;
    }
    const QStringList lines = WrapLines();
    // Negative when the lines are taller than the label: 4 lines of 20 in a height of 60 start at
    // (60 - 80) / 2 = -10.
    const int top = (height() - TgsSkinFunctions::TextHeight(font(), FCaption) * int(lines.size())) / 2;
    for (int i = 0; i < lines.size(); ++i) {
        const int y = top + TgsSkinFunctions::TextHeight(font(), lines[i]) * i;
        if (i == lines.size() - 1) {
            places.append({lines[i], 0, y});
            continue;
        }
        const QStringList words = SplitWords(lines[i]);
        // With 30 pixels left over and 5 words, each gap grows by 30 / 4 = 7.5. A lone word gets
        // 0, which avoids a division by zero.
        const double gap = words.size() >= 2 ? double(width() - TgsSkinFunctions::TextWidth(font(), lines[i])) /
                                                   double(words.size() - 1)
                                             : 0.0;
        QString before;
        for (int k = 0; k < words.size(); ++k) {
            // The extra space is rounded from its running total and not gap by gap, so rounding
            // errors do not pile up: with a gap of 7.5 the five words shift by 0, 8, 15, 22 and
            // 30.
            const int x = TgsSkinFunctions::TextWidth(font(), before) + int(std::nearbyint(gap * k));
            places.append({words[k], x, y});
            before += words[k] + u' ';
        }
    }
    return places;
}

void TgsLabel::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    if (!FTransparent) painter.fillRect(rect(), palette().color(QPalette::Window));
    const QColor color = isEnabled() ? FFontColor : TgsSkinFunctions::GrayText();
    for (const TWordPlace &place : Layout())
        TgsSkinFunctions::TextOut(painter, font(), color, place.X, place.Y, place.Text);
}

void TgsLabel::mousePressEvent(QMouseEvent *event) {
    // A press of another button while the left one is down clears the flag, so the left release
    // that follows is no click.
    FPressed = event->button() == Qt::LeftButton;
    Q_EMIT OnMouseDown(event->button(), event->position().toPoint());
    // A label nobody clicks passes the press on, so the window can be dragged by it.
    if (!isSignalConnected(QMetaMethod::fromSignal(&TgsLabel::OnClick))) {
        FPressed = false;
        event->ignore();
    }
}

void TgsLabel::mouseReleaseEvent(QMouseEvent *event) {
    const bool click = FPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    FPressed = false;
    if (click) Q_EMIT OnClick();
}

void TgsLabel::changeEvent(QEvent *event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::EnabledChange) update();
    QWidget::changeEvent(event);
}
