// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPlainTextEdit>
#include <QRect>
#include <QScrollBar>
#include <QTimer>

namespace tarvik {

// The log's scroll bar. Each append moves its range and value, and after the
// first screenful of lines the handle only grows shorter now and then: the bar
// is drawn again only when what it shows changes.
class LogScrollBar : public QScrollBar
{
    Q_OBJECT
public:
    explicit LogScrollBar(QWidget *parent = nullptr);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // What of the range and the value is seen: the handle's place, and
    // whether it stands at either end or the range is empty.
    struct Look {
        QRect handle;
        bool empty = false;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Look &other) const
        {
            return handle == other.handle && empty == other.empty && atMinimum == other.atMinimum
                    && atMaximum == other.atMaximum;
        }
    };
    Look look() const;

    bool m_drawn = false;
    Look m_drawnLook; // as last painted
};

// The log pane. Its text is the log, with CR LF line ends; the program appends
// to it at the end and never sets the whole text again except to replace it.
// The user cannot change it: typed characters go to the window's key handler.
class LogPane : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit LogPane(QWidget *parent = nullptr);

    // The whole log, lines ended by CR LF, including what post() holds back.
    QString text();
    // Replaces the log; what post() held back is dropped.
    void replaceText(const QString &text);
    void appendText(const QString &piece);
    // Appends `piece` with the next flush(): right before the pane is next
    // drawn (the window calls flush() then), at the latest after the flush
    // delay. The pieces posted until then go in with one edit: a dump run logs
    // twice for every block, and each edit lays out, scrolls and moves the
    // caret. text() takes them in at once.
    void post(const QString &piece);
    void flush();
    // 0 (the default): the next time control returns to the event loop.
    void setFlushDelay(int ms) { m_flushTimer.setInterval(ms); }

private:
    QString m_pending;
    QTimer m_flushTimer;
};

} // namespace tarvik
