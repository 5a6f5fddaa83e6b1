// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/controls.h"

#include "transframe/colors.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QItemSelectionModel>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStyleOptionProgressBar>
#include <QStylePainter>
#include <QTextDocument>
#include <QToolTip>

#include "dump/portinfo.h"
#include "dump/portmap.h"
#include "window/designtable.h"

namespace tarvik {

ClickLabel::ClickLabel(QWidget *parent)
    : QLabel(parent)
{
}

void ClickLabel::mousePressEvent(QMouseEvent *event)
{
    // Only a left-button press arms the click, so a right press followed by a left release does
    // not count.
    m_pressed = event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
}

void ClickLabel::mouseReleaseEvent(QMouseEvent *event)
{
    // A click needs a left press and a left release that ends inside the label. Pressing and then
    // dragging out before release emits nothing.
    const bool click = m_pressed && event->button() == Qt::LeftButton
            && rect().contains(event->position().toPoint());
    // This is cleared before the base handler runs, so every release disarms the label, whether it
    // clicked or not.
    m_pressed = false;
    QLabel::mouseReleaseEvent(event);
    // clicked() is emitted after QLabel has finished its own release handling.
    if (click)
        emit clicked();
}

LinkLabel::LinkLabel(QWidget *parent)
    : ClickLabel(parent)
{
    setFocusPolicy(Qt::TabFocus);
}

void LinkLabel::keyPressEvent(QKeyEvent *event)
{
    const bool press = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter
            || event->key() == Qt::Key_Space;
    // The keypad flag is masked out so keypad Enter counts. Any other modifier, such as
    // Shift+Space, goes on to the base handler instead.
    if (press && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        emit clicked();
        return;
    }
    ClickLabel::keyPressEvent(event);
}

void LinkLabel::paintEvent(QPaintEvent *event)
{
    ClickLabel::paintEvent(event);
    // The ring is drawn over the label's normal painting only while it has focus. contentsRect()
    // keeps it inside the margins and frame.
    if (!hasFocus())
        return;
    QStylePainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = contentsRect();
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
}

IndicatorCheckBox::IndicatorCheckBox(QWidget *parent)
    : QCheckBox(parent)
{
}

bool IndicatorCheckBox::hitButton(const QPoint &pos) const
{
    // The whole widget answers clicks, not just the style's indicator area.
    return rect().contains(pos);
}

void IndicatorCheckBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The indicator is stretched to the full widget rectangle instead of the style's own indicator
    // size.
    option.rect = rect();
    painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, option);
}

ShapeWidget::ShapeWidget(Form form, quint32 color, QWidget *parent)
    : QWidget(parent), m_form(form), m_color(color)
{
    // Mouse events go through to whatever lies beneath, so the shape never takes a click.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ShapeWidget::setFillColor(quint32 color)
{
    m_color = color;
    update();
}

// The early return tests the repaint region against the one-pixel ring between rect() and its
// one-pixel inset. Only the Rectangle form's outline lives there.
void ShapeWidget::paintEvent(QPaintEvent *event)
{
    // An outline around busy controls is asked to paint with each of their
    // repaints; only a repaint that reaches the outline draws.
    if (m_form == Form::Rectangle && !event->region().intersects(QRegion(rect()).subtracted(rect().adjusted(1, 1, -1, -1))))
        return;
    QPainter painter(this);
    const QColor color = colorFromOle(m_color);
    if (m_form == Form::Circle) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(color);
        // d is the diameter: the smaller side minus one, centred on both axes. For example, a
        // 20×14 widget gives d = 13 at (3.5, 0.5). The half-pixel inset then gives a 12×12 circle
        // from (4, 1), which keeps the one-pixel pen inside the widget.
        const int d = qMin(width(), height()) - 1;
        painter.drawEllipse(QRectF((width() - d) / 2.0, (height() - d) / 2.0, d, d).adjusted(0.5, 0.5, -0.5, -0.5));
    } else {
        painter.setPen(QPen(color, 1));
        painter.setBrush(Qt::NoBrush);
        // The rectangle is shrunk by one pixel at the right and bottom, so the one-pixel pen's
        // outline stays within the widget.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

LineWidget::LineWidget(const QLine &ends, const QColor &color, QWidget *parent)
    : QWidget(parent), m_color(color)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Normalising lets the ends come in any order. For example, ends (10,5) and (4,9) give a box
    // at (4,5), which is grown to 8×6. The ends are then stored relative to it as (6,0) and (0,4),
    // and line() adds pos() back.
    const QRect box = QRect(ends.p1(), ends.p2()).normalized();
    setGeometry(box.adjusted(0, 0, 1, 1));
    m_from = ends.p1() - box.topLeft();
    m_to = ends.p2() - box.topLeft();
}

void LineWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(QPen(m_color, 1));
    painter.drawLine(m_from, m_to);
}

QString plainToolTip(const QString &text)
{
    // Empty text gives a null string, so no tooltip shows. Otherwise convertFromPlainText escapes
    // markup, and WhiteSpacePre keeps the spaces and line breaks.
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
}

PortCombo::PortCombo(QWidget *parent)
    : QComboBox(parent)
{
    // The chosen entry is the list's text for a screen reader: say when it changes.
    connect(this, &QComboBox::currentTextChanged, this, [this](const QString &now) {
        // The view's current row is kept on the chosen entry first. The text event then reports
        // the old and new text, and the new text is remembered for the next change.
        markChosenEntry();
        QAccessibleTextUpdateEvent changed(this, 0, m_spokenText, now);
        QAccessible::updateAccessibility(&changed);
        m_spokenText = now;
    });
}

void PortCombo::refreshToolTips()
{
    for (int i = 0; i < count(); ++i) {
        // Each item's data holds the port number. The description is rebuilt on every call, so it
        // reflects the device behind the port right now.
        const QString text = portDescription(itemData(i).toInt());
        setItemData(i, plainToolTip(text), Qt::ToolTipRole);
        setItemData(i, text, Qt::AccessibleDescriptionRole);
    }
}

void PortCombo::showPopup()
{
    // Descriptions are refreshed just before the list opens, so devices attached since the last
    // opening show up.
    refreshToolTips();
    QComboBox::showPopup();
}

void PortCombo::hidePopup()
{
    QComboBox::hidePopup();
    markChosenEntry();
}

void PortCombo::markChosenEntry()
{
    QItemSelectionModel *selection = view()->selectionModel();
    const QModelIndex chosen = model()->index(currentIndex(), modelColumn(), rootModelIndex());
    // Nothing is done without a selection model, or when the chosen row is already current.
    if (!selection || selection->currentIndex() == chosen)
        return;
    selection->setCurrentIndex(chosen, QItemSelectionModel::ClearAndSelect);
}

RunBar::RunBar(QWidget *parent)
    : QProgressBar(parent)
{
    // This policy sends right-clicks to contextMenuEvent().
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

void RunBar::setFailed(bool failed)
{
    // The early return keeps m_fill intact. Without it, a second setFailed(true) would save the
    // red fill as the colour to restore.
    if (m_failed == failed)
        return;
    m_failed = failed;
    QPalette p = palette();
    if (failed) {
        // The current highlight is saved before being replaced, so setFailed(false) puts it back.
        m_fill = p.color(QPalette::Highlight);
        p.setColor(QPalette::Highlight, Design::color(Design::lampColor(false)));
    } else {
        p.setColor(QPalette::Highlight, m_fill);
    }
    setPalette(p);
}

void RunBar::showProgress(int value, const QString &text)
{
    // An unchanged value and text skip the whole update.
    if (value == this->value() && text == format())
        return;
    // A progress bar paints a new value at once, outside the window's paced
    // repaints; with updates held it is only marked for the next one. Before
    // that it measures its text (to see whether the new value shows), a
    // shaping of the whole text for every block that the held updates make
    // useless: it skips that while the text is hidden.
    setUpdatesEnabled(false);
    setTextVisible(false);
    setValue(value);
    setTextVisible(true);
    setFormat(text);
    setUpdatesEnabled(true);
}

QList<QAction *> RunBar::offeredActions() const
{
    QList<QAction *> offered;
    // An action is offered only when it is both visible and enabled.
    for (QAction *action : actions()) {
        if (action->isVisible() && action->isEnabled())
            offered << action;
    }
    return offered;
}

void RunBar::paintEvent(QPaintEvent *event)
{
    if (minimum() < maximum()) {
        QProgressBar::paintEvent(event);
    } else {
        // A run of no blocks is not one of unknown length: no busy animation.
        QStylePainter painter(this);
        QStyleOptionProgressBar option;
        initStyleOption(&option);
        // An empty or inverted range, such as 0 to 0, is drawn as a 0 to 1 range at 0: an empty
        // groove with the format text, and no busy animation.
        option.maximum = option.minimum + 1;
        option.progress = option.minimum;
        option.text = format();
        painter.drawControl(QStyle::CE_ProgressBar, option);
    }
    if (!hasFocus())
        return;
    // Two pixels of the text colour just inside the frame, seen on the chunk and beside it.
    QPainter painter(this);
    QPen pen(palette().color(QPalette::WindowText), 2, Qt::DotLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The rectangle is inset by two pixels, so the two-pixel dotted outline stays inside the
    // frame.
    painter.drawRect(QRectF(rect()).adjusted(2, 2, -2, -2));
}

void RunBar::keyPressEvent(QKeyEvent *event)
{
    // Shift+F10 or an unmodified Menu key builds a keyboard context-menu event at the bar's
    // centre. It goes through the same path as a right-click.
    if ((event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)
        || (event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier)) {
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, rect().center(), mapToGlobal(rect().center()));
        contextMenuEvent(&menu);
        return;
    }
    QProgressBar::keyPressEvent(event);
}

void RunBar::contextMenuEvent(QContextMenuEvent *event)
{
    // One menu at a time, however the key reached it.
    if (actions().isEmpty() || m_menu)
        return;
    // m_menu is a QPointer, which becomes null once the menu closes and deletes itself. That lets
    // the next request open a new menu.
    auto *menu = new QMenu(this);
    m_menu = menu;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("progressMenu"));
    menu->addActions(actions());
    // A mouse request opens the menu at the pointer. A keyboard request opens it just below the
    // bar's left edge.
    const QPoint at = event->reason() == QContextMenuEvent::Mouse ? event->globalPos()
                                                                   : mapToGlobal(QPoint(0, height()));
    menu->popup(at);
    event->accept();
}

Announcer::Announcer(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // The announcer is a 1×1 widget at the corner, hidden until announce() shows it.
    setGeometry(0, 0, 1, 1);
    setVisible(false);
}

void Announcer::announce(const QString &text)
{
    // A screen reader speaks a notification when it shows.
    setVisible(false);
    setAccessibleName(text);
    setVisible(true);
    emit announced(text);
}

void Announcer::clear()
{
    // Clearing only hides the widget; the last name stays until the next announce().
    setVisible(false);
}

QString portDescription(int n)
{
    // The path and the USB strings come from outside: each line is plain text.
    QStringList lines{plainText(PortMap::tooltip(n))};
    const QString path = PortMap::path(n);
    // With no path, or a path that does not exist, the description is that single line.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return lines.constFirst();
    // value(0) yields a default PortDetails if nothing was collected. With its empty fields, no
    // lines are added.
    const PortDetails d = collectPortDetails({path}).value(0);
    // The by-id link is listed only when it differs from the device path itself.
    if (!d.byId.isEmpty() && d.byId != path)
        lines << plainText(d.byId);
    if (!d.vendorId.isEmpty()) {
        QStringList usb{QStringLiteral("USB %1:%2").arg(d.vendorId, d.productId)};
        // Manufacturer and product are joined and trimmed, so one empty part leaves no stray
        // space. If both are empty, the whole part is skipped.
        const QString maker = QStringList{d.manufacturer, d.product}.join(u' ').trimmed();
        if (!maker.isEmpty())
            usb << maker;
        if (!d.serialNumber.isEmpty())
            usb << QStringLiteral("serial %1").arg(d.serialNumber);
        lines << plainText(usb.join(QStringLiteral(", ")));
    }
    return lines.join(u'\n');
}

EnterClicks::EnterClicks(QPushButton *button)
    : QObject(button)
{
    button->installEventFilter(this);
}

bool EnterClicks::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Other keys, and Enter with modifiers other than the keypad flag, go on to the button
    // unchanged.
    if (!enter || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    auto *button = static_cast<QPushButton *>(watched);
    // A disabled button lets the Enter press continue rather than swallowing it.
    if (!button->isEnabled())
        return false;
    button->click();
    return true;
}

ToolTipOnFocus::ToolTipOnFocus(QWidget *target)
    : QObject(target)
{
    target->installEventFilter(this);
}

bool ToolTipOnFocus::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn) {
        const auto reason = static_cast<QFocusEvent *>(event)->reason();
        auto *target = static_cast<QWidget *>(watched);
        // Only Tab, Backtab and shortcut focus show the tooltip; mouse focus does not.
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason) {
            // Once the focus change is through: a tooltip hides at every focus event.
            QMetaObject::invokeMethod(
                    target,
                    [target] {
                        // Focus is checked again when the queued call runs, since it may have
                        // moved on by then.
                        if (target->hasFocus() && !target->toolTip().isEmpty())
                            QToolTip::showText(target->mapToGlobal(QPoint(0, target->height())), target->toolTip(),
                                               target);
                    },
                    Qt::QueuedConnection);
        }
    } else if (event->type() == QEvent::FocusOut) {
        QToolTip::hideText();
    }
    // The filter never consumes an event; the target always gets its focus events.
    return QObject::eventFilter(watched, event);
}

KeyPressFilter::KeyPressFilter(QWidget *target, Handler handler)
    : QObject(target), m_handler(std::move(handler))
{
    target->installEventFilter(this);
}

bool KeyPressFilter::typesCharacter(const QKeyEvent *event)
{
    // Shift alone still types, but Ctrl, Alt or Meta makes the key a shortcut.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    switch (event->key()) {
    case Qt::Key_Delete:
    case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Up: case Qt::Key_Down:
    case Qt::Key_Home: case Qt::Key_End: case Qt::Key_PageUp: case Qt::Key_PageDown:
    case Qt::Key_Insert: case Qt::Key_Tab: case Qt::Key_Backtab:
        return false;
    default:
        break;
    }
    const QString text = event->text();
    // Only keys whose text is exactly one UTF-16 unit count. Empty text, or a character that needs
    // a surrogate pair, never reaches the handler.
    return text.size() == 1;
}

bool KeyPressFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    if (!typesCharacter(key))
        return false;
    // A null result swallows the key press. Any other result lets the original event go on to the
    // target.
    return m_handler(key->text().at(0)).isNull();
}

} // namespace tarvik
