// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/prompts.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <QUrl>

namespace tarvik {

// When the window has no screen, an empty rectangle is returned rather than any screen's area.
QRect Prompts::availableArea(const QWidget *window) const
{
    const QScreen *screen = window->screen();
    return screen ? screen->availableGeometry() : QRect();
}

void DialogPrompts::message(QWidget *owner, const QString &text, const QString &title)
{
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, owner);
    // The text may carry what a box reported or a path: never markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

int DialogPrompts::ask(QWidget *owner, const QString &text, const QString &title, const QStringList &buttons)
{
    // NoButton leaves the box with only the captions added below, so the returned index matches
    // the caller's list.
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, owner);
    box.setTextFormat(Qt::PlainText);
    QList<QAbstractButton *> added;
    for (const QString &caption : buttons)
        added << box.addButton(caption, added.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::ActionRole);
    if (!added.isEmpty()) {
        box.setDefaultButton(qobject_cast<QPushButton *>(added.first()));
        // Without one, a box of several buttons ignores Escape.
        box.setEscapeButton(added.last());
    }
    box.exec();
    // A clicked button that is not among those added, or no button at all, gives -1.
    return int(added.indexOf(box.clickedButton()));
}

QString DialogPrompts::chooseFolder(QWidget *owner, const QString &title)
{
    // An empty starting directory leaves the choice of where to open to the dialog.
    return QFileDialog::getExistingDirectory(owner, title, QString(),
                                             QFileDialog::ShowDirsOnly);
}

bool DialogPrompts::showFolder(const QString &folder)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

} // namespace tarvik
