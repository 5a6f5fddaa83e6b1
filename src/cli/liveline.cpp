// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/liveline.h"

#include "dump/progressmeter.h"
#include "dump/text.h"

#include <QList>

namespace tarvik::cli {

namespace {

// Two spaces separate the columns of a live line.
const QString Gap = QStringLiteral("  ");
// "  [" and "]" around the bar.
constexpr int BarFrame = 4;
// "99 %": the percentage while blocks are left.
constexpr int PercentRoom = 4;

bool isWide(char32_t c)
{
    // Code points in these ranges take two columns; everything below 0x1100 takes one.
    return c >= 0x1100
           && (c <= 0x115F || c == 0x2329 || c == 0x232A || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F)
               || (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE10 && c <= 0xFE19)
               || (c >= 0xFE30 && c <= 0xFE6F) || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6)
               || (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F900 && c <= 0x1F9FF)
               || (c >= 0x20000 && c <= 0x2FFFD) || (c >= 0x30000 && c <= 0x3FFFD));
}

int columnsOf(char32_t c)
{
    // Combining marks and format characters take no column of their own.
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
        return 0;
    default:
        return isWide(c) ? 2 : 1;
    }
}

enum class Keep { Start, End };

// The text, or as much of its start (or end) as fits with the ellipsis.
QString shortened(const QString &text, int columns, const QString &ellipsis, Keep keep)
{
    // The ellipsis is dropped when even it does not fit. Code points are taken from the kept end
    // until the next one would overflow the room. For example, "abcdef" in 4 columns with a
    // one-column ellipsis keeps "abc…". A wide character that would overflow is left out whole, so
    // the result may be a column short.
    if (textColumns(text) <= columns)
        return text;
    const QString mark = textColumns(ellipsis) <= columns ? ellipsis : QString();
    const int room = columns - textColumns(mark);
    const QList<uint> codePoints = text.toUcs4();
    qsizetype count = 0;
    for (int used = 0; count < codePoints.size(); ++count) {
        used += columnsOf(codePoints.at(keep == Keep::Start ? count : codePoints.size() - 1 - count));
        if (used > room)
            break;
    }
    const auto *data = reinterpret_cast<const char32_t *>(codePoints.constData());
    if (keep == Keep::Start)
        return QString::fromUcs4(data, count) + mark;
    return mark + QString::fromUcs4(data + codePoints.size() - count, count);
}

// The text in a column `width` wide: padded, or shortened keeping its start (or end).
QString inColumn(const QString &text, int width, const QString &ellipsis, Keep keep)
{
    // Pads with spaces up to the width, so the columns of the following boxes line up.
    const QString shown = shortened(text, width, ellipsis, keep);
    return shown + QString(qMax(0, width - textColumns(shown)), u' ');
}

} // namespace

int textColumns(const QString &text)
{
    int columns = 0;
    for (const uint c : text.toUcs4())
        columns += columnsOf(c);
    return columns;
}

// On a terminal without UTF-8, ASCII is kept, a middle dot becomes '-' and an ellipsis becomes
// "..." (three columns). Any other character becomes '?'.
QString forCharset(const QString &text, bool utf8)
{
    if (utf8)
        return text;
    QString out;
    out.reserve(text.size());
    for (const uint c : text.toUcs4()) {
        if (c < 0x80)
            out += QChar(c);
        else if (c == 0x00B7)
            out += u'-';
        else if (c == 0x2026)
            out += QStringLiteral("...");
        else
            out += u'?';
    }
    return out;
}

// One column less than the terminal, so the line never reaches the last column and wraps. A width
// of 0 or 1 gives an empty line.
QString fitText(const QString &text, int columns, bool utf8)
{
    if (columns <= 1)
        return QString();
    return shortened(forCharset(withoutControls(text), utf8), columns - 1,
                     forCharset(QStringLiteral("\u2026"), utf8), Keep::Start);
}

// Tries layouts from the fullest to the plainest and returns the first that fits within columns -
// 1. After that it falls back to a shortened device name, then to counts alone, and last to
// cutting the line.
QString fitLine(const LiveLine &line, int columns, bool utf8)
{
    const int budget = columns - 1;
    if (budget <= 0)
        return QString();
    const auto plain = [utf8](const QString &text) { return forCharset(withoutControls(text), utf8); };
    const QString ellipsis = plain(QStringLiteral("\u2026"));
    const QString separator = plain(ProgressMeter::Separator);
    const QString device = plain(line.device);
    const QString model = plain(line.model);
    const int deviceColumns = textColumns(device);
    // Every box's device column is as wide as the widest name, so columns align across lines.
    const int deviceFull = qMax(deviceColumns, line.deviceWidth);
    const int modelOwn = qMin(textColumns(model), ModelWidth);
    // A line with a bar keeps the model column even without a model, so bars line up across boxes.
    const int modelFull = line.bar || !model.isEmpty() ? ModelWidth : 0;
    const int separatorColumns = textColumns(separator);

    // The status, and the columns that the layout keeps for it.
    struct Status {
        QString text;
        int room = 0;
    };
    enum class Tail { SpeedAndLeft, Left };
    // `compact`: the count without spaces, where the device has gone.
    const auto status = [&](Tail tail, bool withPercent, bool compact = false) -> Status {
        if (!line.bar) {
            const QString text = plain(line.status);
            return {text, textColumns(text)};
        }
        const Progress &p = line.progress;
        const int digits = int(QString::number(p.total).size());
        Status s;
        // The done count is padded to the width of the total, so the line does not shift as it
        // grows; with a total of 1000 and 5 done, it shows "   5 / 1000".
        s.text = (compact ? QStringLiteral("%1/%2") : QStringLiteral("%1 / %2")).arg(p.done, digits).arg(p.total);
        s.room = int(s.text.size());
        if (withPercent) {
            const QString percent = ProgressMeter::percent(p.percent());
            // The percentage is right-aligned in four columns.
            s.text += separator + QString(qMax(0, PercentRoom - int(percent.size())), u' ') + percent;
            s.room += separatorColumns + qMax(PercentRoom, int(percent.size()));
        }
        QString shown;
        int room = 0;
        if (p.quiet()) {
            shown = ProgressMeter::quiet(p.secondsSinceData);
            // While no data arrives, the room for speed and time left is still reserved, so the
            // layout does not jump when they return.
            room = tail == Tail::SpeedAndLeft ? SpeedRoom + separatorColumns + LeftRoom : LeftRoom;
        } else {
            const QString left = p.secondsLeft >= 0 ? ProgressMeter::left(p.secondsLeft) : QString();
            const int leftRoom = qMax(LeftRoom, int(left.size()));
            if (tail == Tail::SpeedAndLeft && p.bytesPerSecond >= 0)
                shown = ProgressMeter::speed(p.bytesPerSecond);
            if (!left.isEmpty())
                shown += (shown.isEmpty() ? QString() : separator) + left;
            room = tail == Tail::SpeedAndLeft ? qMax(SpeedRoom + separatorColumns + leftRoom, int(shown.size()))
                                              : leftRoom;
        }
        shown = plain(shown);
        if (!shown.isEmpty())
            s.text += separator + shown;
        // "100 %" takes a column more, at the end, when there is no time left.
        if (withPercent && p.done >= p.total && !p.quiet())
            room -= 1;
        s.room += separatorColumns + qMax(room, textColumns(shown));
        return s;
    };

    struct Layout {
        int device;  // the device column's width; 0: none
        int model;   // 0: no model column
        bool bar;
        Tail tail;
        bool percent;
    };
    const auto gapBefore = [](int used) { return used > 0 ? int(Gap.size()) : 0; };
    // The columns of all but the bar.
    const auto width = [&](const Layout &l, const Status &s) {
        int used = l.device;
        if (l.model > 0)
            used += gapBefore(used) + l.model;
        if (l.bar)
            used += BarFrame;
        return used + (s.room > 0 ? gapBefore(used) + s.room : 0);
    };
    const auto compose = [&](const Layout &l, const Status &s, int barWidth) {
        QString text = l.device > 0 ? inColumn(device, l.device, ellipsis, Keep::End) : QString();
        if (l.model > 0)
            text += (text.isEmpty() ? QString() : Gap) + inColumn(model, l.model, ellipsis, Keep::Start);
        if (l.bar) {
            const Progress &p = line.progress;
            // The bar's fill is proportional and clamped, e.g. 250 of 1000 done in a 20-column bar
            // gives 5 '#'. A total of 0 shows a full bar.
            const int filled = p.total > 0 ? int(qBound(qint64(0), qint64(p.done) * barWidth / p.total,
                                                        qint64(barWidth)))
                                           : barWidth;
            text += QStringLiteral("  [") + QString(filled, u'#') + QString(barWidth - filled, u'-') + u']';
        }
        if (!s.text.isEmpty())
            text += (text.isEmpty() ? QString() : Gap) + s.text;
        return text;
    };

    // The order goes from the most shown to the least: first the model shrinks, then it goes, then
    // the bar, and last the speed.
    const Layout layouts[] = {
        {deviceFull, modelFull, true, Tail::SpeedAndLeft, true},
        {deviceFull, modelOwn, true, Tail::SpeedAndLeft, true},
        {deviceFull, 0, true, Tail::SpeedAndLeft, true},
        {deviceFull, modelFull, false, Tail::SpeedAndLeft, true},
        {deviceFull, modelOwn, false, Tail::SpeedAndLeft, true},
        {deviceFull, 0, false, Tail::SpeedAndLeft, true},
        {deviceFull, 0, false, Tail::Left, true},
    };
    for (const Layout &l : layouts) {
        if (l.bar && !line.bar)
            continue;
        const Status s = status(l.tail, l.percent);
        const int used = width(l, s);
        if (!l.bar) {
            if (used <= budget)
                return compose(l, s, 0);
            continue;
        }
        // The bar takes what is left, up to BarWidth; a layout leaving less than MinBarWidth is
        // skipped.
        const int room = budget - used;
        if (room >= MinBarWidth)
            return compose(l, s, qMin(BarWidth, room));
    }
    // The device name keeps its end, which tells boxes apart; then it goes.
    const Status left = status(Tail::Left, true);
    const int deviceRoom = budget - int(Gap.size()) - left.room;
    // The device keeps at least DeviceKeep columns of its end, or all of a shorter name; otherwise
    // it is dropped.
    if (deviceRoom >= qMin(deviceColumns, DeviceKeep))
        return compose({qMin(deviceRoom, deviceFull), 0, false, Tail::Left, true}, left, 0);
    const Status alone = status(Tail::Left, true, true);
    if (line.bar && alone.room <= budget)
        return compose({0, 0, false, Tail::Left, true}, alone, 0);
    const Status bare = status(Tail::Left, false, true);
    if (line.bar && bare.room <= budget)
        return compose({0, 0, false, Tail::Left, false}, bare, 0);
    // Still too long: the line loses its end.
    const Layout last{line.bar ? 0 : qMin(deviceColumns, DeviceKeep), 0, false, Tail::Left, false};
    return shortened(compose(last, bare, 0), budget, ellipsis, Keep::Start);
}

} // namespace tarvik::cli
