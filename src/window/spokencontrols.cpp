// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/spokencontrols.h"

#include "transframe/frameline.h"
#include "transframe/transframe.h"
#include "window/controls.h"
#include "window/designtable.h"

#include <QAbstractItemView>
#include <QAction>
#include <QAccessibleWidget>
#include <QLabel>

namespace tarvik {

namespace {

// Drawn, not read: a frame's caption is already the frame's name.
bool isDecoration(const QWidget *w)
{
    if (qobject_cast<const FrameLine *>(w) || qobject_cast<const LineWidget *>(w))
        return true;
    if (const auto *shape = qobject_cast<const ShapeWidget *>(w))
        return shape->accessibleName().isEmpty();
    if (const auto *frame = qobject_cast<const TransFrame *>(w->parentWidget()))
        return w == frame->captionLabel();
    return false;
}

// An announcer is in the tree only while it says something.
bool isQuietAnnouncer(const QWidget *w)
{
    return qobject_cast<const Announcer *>(w) && !w->isVisibleTo(w->parentWidget());
}

// The window or a frame, with its controls as children and no decoration.
class ContainerAccessible : public QAccessibleWidget
{
public:
    ContainerAccessible(QWidget *w, QAccessible::Role role) : QAccessibleWidget(w, role) { }

    int childCount() const override { return int(spokenChildren().size()); }

    QAccessibleInterface *child(int index) const override
    {
        const QList<QWidget *> children = spokenChildren();
        if (index < 0 || index >= children.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(children.at(index));
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        return int(spokenChildren().indexOf(qobject_cast<QWidget *>(child->object())));
    }

private:
    QList<QWidget *> spokenChildren() const
    {
        QList<QWidget *> children;
        for (QObject *o : widget()->children()) {
            auto *w = qobject_cast<QWidget *>(o);
            if (w && !w->isWindow() && !isDecoration(w) && !isQuietAnnouncer(w))
                children << w;
        }
        return children;
    }
};

// The port list: named by what it is ("Serial port"), its entry as its value
// and as its text (which is what a screen reader reads of a list that is not
// editable), and the entries that drop down as its child. (Qt names a combo
// box by its current text on this platform.)
class PortListAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit PortListAccessible(QComboBox *list) : QAccessibleWidget(list, QAccessible::ComboBox) { }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    // The chosen entry as read-only text, without a caret or a selection.
    void selection(int, int *startOffset, int *endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override { }
    void removeSelection(int) override { }
    void setSelection(int, int, int) override { }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override { }
    QString text(int startOffset, int endOffset) const override
    {
        return list()->currentText().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(list()->currentText().size()); }
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override { }
    QString attributes(int, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return QString();
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return list()->currentText();
        return QAccessibleWidget::text(t);
    }

    int childCount() const override { return 1; }
    QAccessibleInterface *child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(list()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && child->object() == list()->view() ? 0 : -1;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = list()->view()->isVisible();
        s.collapsed = !s.expanded;
        return s;
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString &name) override
    {
        if (name != showMenuAction() && name != pressAction())
            return;
        if (list()->view()->isVisible())
            list()->hidePopup();
        else
            list()->showPopup();
    }

private:
    QComboBox *list() const { return static_cast<QComboBox *>(widget()); }
};

// A web link: activated by its press action, as by a click.
class LinkAccessible : public QAccessibleWidget
{
public:
    explicit LinkAccessible(LinkLabel *link) : QAccessibleWidget(link, QAccessible::Link) { }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && link()->accessibleName().isEmpty())
            return link()->text();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString &name) override
    {
        if (name == pressAction())
            emit link()->clicked();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    LinkLabel *link() const { return static_cast<LinkLabel *>(widget()); }
};

// The run's progress bar: its value, and the actions of its menu as actions
// of its own ("Copy file path" ...), which a screen reader offers where a
// popup menu may go unheard.
class RunBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit RunBarAccessible(RunBar *bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) { }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return bar()->minimum() < bar()->maximum() ? bar()->text() : bar()->format();
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return bar()->value(); }
    void setCurrentValue(const QVariant &) override { }
    QVariant maximumValue() const override { return bar()->maximum(); }
    QVariant minimumValue() const override { return bar()->minimum(); }
    QVariant minimumStepSize() const override { return 1; }

    QStringList actionNames() const override
    {
        QStringList names;
        for (const QAction *action : bar()->offeredActions())
            names << action->text();
        return names + QAccessibleWidget::actionNames();
    }
    QString localizedActionName(const QString &name) const override
    {
        return offered(name) ? name : QAccessibleWidget::localizedActionName(name);
    }
    QString localizedActionDescription(const QString &name) const override
    {
        return offered(name) ? name : QAccessibleWidget::localizedActionDescription(name);
    }
    void doAction(const QString &name) override
    {
        if (QAction *action = offered(name))
            action->trigger();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    RunBar *bar() const { return static_cast<RunBar *>(widget()); }
    QAction *offered(const QString &name) const
    {
        for (QAction *action : bar()->offeredActions()) {
            if (action->text() == name)
                return action;
        }
        return nullptr;
    }
};

QAccessibleInterface *containerAccessible(const QString &, QObject *object)
{
    auto *w = qobject_cast<QWidget *>(object);
    if (!w)
        return nullptr;
    if (auto *list = qobject_cast<PortCombo *>(w))
        return new PortListAccessible(list);
    if (auto *link = qobject_cast<LinkLabel *>(w))
        return new LinkAccessible(link);
    if (auto *bar = qobject_cast<RunBar *>(w))
        return new RunBarAccessible(bar);
    if (qobject_cast<Announcer *>(w))
        return new QAccessibleWidget(w, QAccessible::Notification);
    if (qobject_cast<TransFrame *>(w))
        return new ContainerAccessible(w, QAccessible::Grouping);
    // Else a plain widget, which screen readers call a filler.
    if (w->isWindow() && w->objectName() == QLatin1String(Design::WindowName))
        return new ContainerAccessible(w, QAccessible::Window);
    return nullptr;
}

} // namespace

void installSpokenContainers()
{
    static const bool installed = [] {
        QAccessible::installFactory(containerAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

void describeControls(QWidget *window)
{
    for (const Design::Spoken &s : Design::spoken()) {
        auto *control = window->findChild<QWidget *>(QLatin1String(s.name));
        Q_ASSERT_X(control, "describeControls", s.name);
        if (!control)
            continue;
        if (!s.accessibleName.isEmpty())
            control->setAccessibleName(s.accessibleName);
        if (!s.description.isEmpty())
            control->setAccessibleDescription(s.description);
        if (s.buddy) {
            auto *label = qobject_cast<QLabel *>(control);
            auto *field = window->findChild<QWidget *>(QLatin1String(s.buddy));
            Q_ASSERT_X(label && field, "describeControls", s.buddy);
            if (label && field)
                label->setBuddy(field);
        }
    }
}

QString progressEndName(RunResult outcome, qint16 endedAt, qint16 startBlock, int done, int total)
{
    const char *spoken = resultRow(outcome).spoken;
    if (!spoken)
        return Design::progressName();
    const QString why = QString::fromLatin1(spoken);
    // A run that came to its end says so whole; a stopped one says why within where it stopped.
    if (why.contains(QLatin1String("%1")))
        return why.arg(done);
    if (done >= total)
        return QStringLiteral("Stopped at the total check of %1 blocks: %2").arg(total).arg(why);
    // Spoken numbers, without the log's leading zeros.
    const int block = endedAt >= 0 ? endedAt : startBlock + done;
    if (startBlock == 0)
        return QStringLiteral("Stopped at block %1 of %2: %3").arg(block).arg(total).arg(why);
    // Another range: its own first and last block, not a count that the block number passes.
    return QStringLiteral("Stopped at block %1 of blocks %2\u2013%3: %4")
            .arg(block)
            .arg(startBlock)
            .arg(startBlock + total - 1)
            .arg(why);
}

} // namespace tarvik
