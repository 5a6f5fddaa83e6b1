// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's design: its own properties, every control's place, the
// frames, the tab order, and what the window shows on screen.
#include "support/scriptedprompts.h"
#include "transframe/colors.h"
#include "transframe/transframe.h"
#include "window/controls.h"
#include "window/designfont.h"
#include "window/designtable.h"
#include "window/logpane.h"
#include "window/mainwindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QtTest>

using tarvik::LineWidget;
using tarvik::LogPane;
using tarvik::MainWindow;
using tarvik::ShapeWidget;

namespace {

constexpr quint32 ButtonShadow = 0x80000010;
constexpr quint32 Highlight3D = 0x80000014;

// What the window shows now, as it was last drawn (not painted afresh).
QImage shown(QWidget *window)
{
    // Reads back what is already on the screen rather than repainting, so stale pixels left by
    // partial redraws show up; RGB32 matches the format of rgb() so pixel values compare directly.
    return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

QImage rgb(const QPixmap &pixmap)
{
    // Converts to the same RGB32 format as shown(), so pixels from a grab and from a pixmap
    // compare as equal values.
    return pixmap.toImage().convertToFormat(QImage::Format_RGB32);
}

// The first point of `area` (in the window) where the window does not show
// `expected` at `expectedOrigin` + the point's offset in `area`; empty when all match.
QString firstMismatch(const QImage &window, const QRect &area, const QImage &expected,
                      const QPoint &expectedOrigin, int step)
{
    // Samples every step-th pixel in both directions: step 7 checks a sparse grid over a large
    // area, step 1 checks every pixel.
    for (int y = area.top(); y <= area.bottom(); y += step) {
        for (int x = area.left(); x <= area.right(); x += step) {
            const QPoint at(x, y);
            // Maps the window point to the expected image by its offset in the area; e.g. with
            // area top-left (8,147) and expectedOrigin (8,147), point (15,154) is read at (15,154)
            // in both images.
            const QPoint there = expectedOrigin + (at - area.topLeft());
            if (window.pixel(at) != expected.pixel(there))
                return QStringLiteral("%1, %2").arg(x).arg(y);
        }
    }
    // An empty result lets QTRY_COMPARE against QString() pass, while a mismatch reports its
    // coordinates in the failure message.
    return QString();
}

// The window as it starts, shown on the screen.
struct ShownForm
{
    // Shows the window at construction, so each test that uses this starts with a visible window
    // it still has to wait to be exposed.
    ShownForm() { w.show(); }
    ScriptedPrompts prompts;
    // Declared after prompts so prompts is built first and outlives the window, which holds its
    // address.
    MainWindow w{&prompts};
};

} // namespace

// Each slot builds its own MainWindow with ScriptedPrompts, so no test depends on the state
// another left behind.
class TestLayout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void window();
    void geometry_data();
    void geometry();
    void frames_data();
    void frames();
    void looks();
    void captionsFit();
    void tabOrder_data();
    void tabOrder();
    void logPaneShowsThePicture();
    void topFramesShowTheirBorders_data();
    void topFramesShowTheirBorders();
    void noTraceAfterScrolling();
};

void TestLayout::initTestCase()
{
    // A plain widget reports the logical DPI the window will get, before any window is built.
    QWidget probe;
    // All pixel rectangles below are fixed design values, so at any other DPI the whole test case
    // is skipped rather than failed.
    if (probe.logicalDpiX() != 96 || probe.logicalDpiY() != 96)
        QSKIP("the design's pixel places hold at 96 dpi");
    // Clears the COM1 device mapping from the environment so the window starts with nothing taken
    // from the surrounding shell.
    qunsetenv("TARVIK_COM1");
}

void TestLayout::window()
{
    ScriptedPrompts prompts;
    MainWindow w(&prompts);
    QCOMPARE(w.windowTitle(), QStringLiteral("Tarvik for KAON STBs"));
    QCOMPARE(w.size(), QSize(492, 418));
    // Minimum and maximum both equal the size, so the window cannot be resized.
    QCOMPARE(w.minimumSize(), w.size());
    QCOMPARE(w.maximumSize(), w.size());
    QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(w.palette().color(QPalette::Window), QColor(224, 224, 224));
    // The picture is compared to the window's fixed size; it is 4 pixels taller.
    QCOMPARE(w.picture().size(), QSize(492, 422));
    const QList<QSize> iconSizes = w.windowIcon().availableSizes();
    QVERIFY(iconSizes.contains(QSize(16, 16)));
    QVERIFY(iconSizes.contains(QSize(32, 32)));
    // QFontInfo reports the size actually resolved, not only the size requested.
    QCOMPARE(QFontInfo(w.font()).pointSizeF(), 8.25);
}

void TestLayout::geometry_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QRect>("place"); // lines: the rectangle from one end point to the other

    // The row name doubles as the object name looked up in geometry().
    const auto row = [](const char *name, const char *container, QRect place) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(container) << place;
    };
    row("openCloseFrame", "mainWindow", QRect(352, 0, 137, 57));
    row("openButton", "openCloseFrame", QRect(8, 21, 41, 25));
    row("closeButton", "openCloseFrame", QRect(56, 21, 41, 25));
    row("lamp", "openCloseFrame", QRect(112, 24, 17, 17));
    row("dataRequestFrame", "mainWindow", QRect(120, 0, 225, 57));
    row("startEdit", "dataRequestFrame", QRect(120, 12, 33, 19));
    row("countEdit", "dataRequestFrame", QRect(120, 32, 33, 19));
    row("editButton", "dataRequestFrame", QRect(168, 21, 41, 25));
    row("startLabel", "dataRequestFrame", QRect(16, 16, 81, 17));
    row("countLabel", "dataRequestFrame", QRect(16, 35, 89, 17));
    row("portFrame", "mainWindow", QRect(0, 0, 113, 57));
    row("portList", "portFrame", QRect(16, 21, 73, 21));
    row("headerFrame", "mainWindow", QRect(0, 56, 489, 25));
    row("headerCheck", "headerFrame", QRect(8, 9, 13, 13));
    // A vertical line as endpoints: QRect(QPoint(368,8), QPoint(368,24)) is 1 wide and 17 high,
    // and its bottomRight() gives back (368,24).
    row("modelDivider", "headerFrame", QRect(QPoint(368, 8), QPoint(368, 24)));
    row("modelLabel", "headerFrame", QRect(376, 9, 105, 17));
    row("headerLabel", "headerFrame", QRect(32, 9, 313, 17));
    row("aboutFrame", "mainWindow", QRect(0, 380, 489, 37));
    row("versionDivider", "aboutFrame", QRect(QPoint(400, 8), QPoint(400, 40)));
    row("versionLabel", "aboutFrame", QRect(416, 16, 65, 17));
    row("aboutLink", "aboutFrame", QRect(272, 16, 121, 17));
    row("authorDivider", "aboutFrame", QRect(QPoint(128, 8), QPoint(128, 40)));
    row("contactLabel", "aboutFrame", QRect(136, 16, 129, 17));
    row("authorLabel", "aboutFrame", QRect(8, 16, 113, 17));
    row("folderButton", "mainWindow", QRect(416, 344, 57, 25));
    row("folderEdit", "mainWindow", QRect(64, 344, 345, 22));
    row("logPane", "mainWindow", QRect(8, 104, 473, 233));
    row("progressBar", "mainWindow", QRect(8, 88, 473, 17));
    row("panelBorder", "mainWindow", QRect(0, 83, 488, 294));
    row("folderLabel", "mainWindow", QRect(8, 347, 49, 17));
}

void TestLayout::geometry()
{
    QFETCH(QString, name);
    QFETCH(QString, container);
    QFETCH(QRect, place);

    ScriptedPrompts prompts;
    MainWindow w(&prompts);
    // Looks the control up by object name; a missing one yields null and fails the QVERIFY below.
    QWidget *control = w.control<QWidget>(name.toLatin1().constData());
    QVERIFY(control);
    // Checks the parent, since every rectangle in the table is in that container's coordinates.
    QCOMPARE(control->parentWidget()->objectName(), container);
    // Line widgets are checked by their end points, not their widget geometry.
    if (auto *line = qobject_cast<LineWidget *>(control))
        QCOMPARE(line->line(), QLine(place.topLeft(), place.bottomRight()));
    else
        QCOMPARE(control->geometry(), place);
}

void TestLayout::frames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");

    QTest::newRow("openCloseFrame") << "openCloseFrame" << "COM Control";
    QTest::newRow("dataRequestFrame") << "dataRequestFrame" << "Data Request";
    QTest::newRow("portFrame") << "portFrame" << "Serial Port";
    // The one frame with no caption, whose caption label must then be hidden.
    QTest::newRow("headerFrame") << "headerFrame" << "";
    QTest::newRow("aboutFrame") << "aboutFrame" << "About";
}

// Each frame is loaded from its stored caption and font, with the defaults
// for the rest, and takes the picture beneath it as its backdrop.
void TestLayout::frames()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);

    ScriptedPrompts prompts;
    MainWindow w(&prompts);
    auto *frame = w.control<tarvik::TransFrame>(name.toLatin1().constData());
    QVERIFY(frame);
    QCOMPARE(frame->caption(), caption);
    // isVisibleTo(frame) because the window is not shown yet, so isVisible() would be false for
    // every label.
    QCOMPARE(frame->captionLabel()->isVisibleTo(frame), !caption.isEmpty());
    QCOMPARE(frame->fontName(), tarvik::Design::FontName);
    QCOMPARE(frame->fontSize(), 8.25f);
    QVERIFY(!frame->fontBold());
    QCOMPARE(frame->borderStyle(), 1);
    QCOMPARE(frame->backStyle(), 0);
    // The stored back colour is kept as the raw OLE value, not as a QColor.
    QCOMPARE(frame->backColor(), 0x8000000Fu);
    // Compares resolved families, so it holds whichever installed font the design font maps to.
    QCOMPARE(QFontInfo(frame->captionLabel()->font()).family(), QFontInfo(w.font()).family());

    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Polls, because the backdrop is only applied some time after the window is shown.
    QTRY_VERIFY(frame->backdropApplied());
    const QImage backdrop = rgb(*frame->picture());
    const QImage picture = rgb(w.picture());
    // A point in the frame clear of its border, caption and controls.
    const QPoint inside(frame->width() - 8, frame->height() - 8);
    // Maps the inside point into window coordinates, so the frame's backdrop must match the window
    // picture at the same place.
    QCOMPARE(backdrop.pixel(inside), picture.pixel(frame->mapTo(&w, inside)));
}

void TestLayout::looks()
{
    ScriptedPrompts prompts;
    MainWindow w(&prompts);

    auto *link = w.control<QLabel>("aboutLink");
    // The link shows only the host part of MakerUrl.
    QCOMPARE(link->text(), QUrl(tarvik::Design::MakerUrl).host());
    QCOMPARE(link->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    QVERIFY(link->font().underline());
    // A custom 32 by 32 bitmap cursor whose hot spot is at (12,1).
    QCOMPARE(link->cursor().shape(), Qt::BitmapCursor);
    QCOMPARE(link->cursor().hotSpot(), QPoint(12, 1));
    QCOMPARE(link->cursor().pixmap().size(), QSize(32, 32));
    QVERIFY(!w.control<QLabel>("authorLabel")->text().isEmpty());

    QVERIFY(w.control<QLabel>("modelLabel")->font().bold());
    QVERIFY(w.control<QLabel>("versionLabel")->font().bold());
    QVERIFY(!w.control<QLabel>("headerLabel")->font().bold());
    // Every label from the design table must leave its background unfilled so the picture behind
    // it shows through.
    for (const tarvik::Design::Control &c : tarvik::Design::controls()) {
        if (c.kind == tarvik::Design::Kind::Label)
            QVERIFY2(!w.control<QLabel>(c.name)->autoFillBackground(), c.name);
    }
    QCOMPARE(w.control<QComboBox>("portList")->toolTip(), QStringLiteral("Select the COM-Port for the receiver"));
    auto *bar = w.control<QProgressBar>("progressBar");
    QCOMPARE(bar->orientation(), Qt::Horizontal);
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(w.control<ShapeWidget>("panelBorder")->fillColor(), 0x80000015u);
}

// Every caption fits its control in the font that the design font resolves to.
void TestLayout::captionsFit()
{
    ScriptedPrompts prompts;
    MainWindow w(&prompts);
    const QString family = QFontInfo(w.font()).family();
    // The failure message names the family actually drawn, which is neither the design font nor
    // any name in fontStandIns().
    QVERIFY2(family == tarvik::Design::FontName || tarvik::Design::fontStandIns().contains(family),
             qPrintable(QStringLiteral("no stand-in for the design font is installed; drawn in %1").arg(family)));
    for (const tarvik::Design::Control &c : tarvik::Design::controls()) {
        if (c.kind == tarvik::Design::Kind::Label && !c.caption.isEmpty()) {
            auto *label = w.control<QLabel>(c.name);
            // Labels with an empty caption are skipped; the rest must fit their text's advance
            // width in the label's width.
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(),
                     qPrintable(QStringLiteral("%1 in %2").arg(QLatin1String(c.name), family)));
        }
        if (c.kind == tarvik::Design::Kind::Frame) {
            auto *frame = w.control<tarvik::TransFrame>(c.name);
            // right() is x + width - 1, so being less than the frame's width keeps the caption
            // label inside the frame.
            QVERIFY2(frame->captionLabel()->geometry().right() < frame->width(), c.name);
        }
    }
}

void TestLayout::tabOrder_data()
{
    QTest::addColumn<bool>("allUsable");
    QTest::addColumn<QStringList>("order");

    // At start-up, Tab skips the hidden or disabled controls, so only seven are reached.
    QTest::newRow("at start-up") << false
        << QStringList{"folderEdit", "folderButton", "aboutLink", "headerCheck", "portList", "openButton", "logPane"};
    QTest::newRow("every control shown and enabled") << true
        << QStringList{"folderEdit", "folderButton", "aboutLink", "headerCheck", "portList", "editButton", "countEdit",
                       "startEdit", "closeButton", "openButton", "logPane"};
}

void TestLayout::tabOrder()
{
    QFETCH(bool, allUsable);
    QFETCH(QStringList, order);

    ScriptedPrompts prompts;
    MainWindow w(&prompts);
    if (allUsable) {
        // Makes these four reachable so the second row can check where they fall in the order.
        for (const char *name : {"editButton", "countEdit", "startEdit", "closeButton"}) {
            w.control<QWidget>(name)->setVisible(true);
            w.control<QWidget>(name)->setEnabled(true);
        }
    }
    w.show();
    // Activating the window makes the focus land on the log pane, where the Tab walk starts.
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QCOMPARE(QApplication::focusWidget(), w.control<QWidget>("logPane"));

    QStringList visited;
    // As many Tabs as names are expected, each recording the widget the focus moved to.
    for (int i = 0; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited, order);
}

// Where the log pane has no text, it shows the picture: the piece cut at the
// pane's place, laid from the top-left corner of the area inside its border.
void TestLayout::logPaneShowsThePicture()
{
    ShownForm form;
    MainWindow &w = form.w;
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    auto *log = w.control<LogPane>("logPane");
    QWidget *viewport = log->viewport();
    // The blank area starts below three lines of text plus 4 pixels; e.g. a line spacing of 13
    // gives 43.
    const int textBottom = 3 * log->fontMetrics().lineSpacing() + 4;
    const QRect blank(viewport->mapTo(&w, QPoint(0, textBottom)),
                      QSize(viewport->width(), viewport->height() - textBottom));
    // (8,104) is the log pane's place in the design, shifted down like the blank area; e.g. a
    // textBottom of 43 gives (8,147).
    const QPoint cut = QPoint(8, 104) + QPoint(0, textBottom);
    // Retries until the drawing settles; a step of 7 samples the area sparsely.
    QTRY_COMPARE(firstMismatch(shown(&w), blank, rgb(w.picture()), cut, 7), QString());
}

void TestLayout::topFramesShowTheirBorders_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("Serial Port") << "portFrame";
    QTest::newRow("Data Request") << "dataRequestFrame";
    QTest::newRow("COM Control") << "openCloseFrame";
}

void TestLayout::topFramesShowTheirBorders()
{
    QFETCH(QString, name);

    ShownForm form;
    MainWindow &w = form.w;
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *frame = w.control<tarvik::TransFrame>(name.toLatin1().constData());
    QTRY_VERIFY(frame->backdropApplied());

    // 15 twips to the pixel; the top border runs through the caption's middle.
    const int h = qRound(frame->captionLabel()->height() * 15.0) / 2;
    const int top = qRound(h / 15.0);
    const int W = frame->width();
    const int H = frame->height();
    // Converts the two OLE system colours to the RGB values the screen holds.
    const QRgb shadow = tarvik::colorFromOle(ButtonShadow).rgb();
    const QRgb highlight = tarvik::colorFromOle(Highlight3D).rgb();
    const struct {
        QPoint at;
        QRgb color;
        const char *what;
    } expected[] = {
        {{W - 6, top}, shadow, "top"},
        {{W - 6, top + 1}, highlight, "top, inner"},
        {{0, H / 2}, shadow, "left"},
        {{1, H / 2}, highlight, "left, inner"},
        {{W - 1, H / 2}, highlight, "right"},
        {{W - 2, H / 2}, shadow, "right, inner"},
        {{W / 2, H - 2}, shadow, "bottom, inner"}, // the strip below covers the outer line
    };
    for (const auto &e : expected) {
        // Grabs the screen afresh on each retry until the pixel has the expected colour; the label
        // names the failing edge.
        QTRY_VERIFY2(shown(&w).pixel(frame->mapTo(&w, e.at)) == e.color, e.what);
    }
}

// Lines scroll through the log pane over the picture; scrolled back to the
// top, the pane shows exactly what a fresh drawing of it shows.
void TestLayout::noTraceAfterScrolling()
{
    ShownForm form;
    MainWindow &w = form.w;
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *log = w.control<LogPane>("logPane");
    // 200 lines with a zero-padded counter and 0 to 36 W characters, so line lengths vary; events
    // run after each so the pane scrolls and redraws step by step.
    for (int i = 0; i < 200; ++i) {
        log->appendText(QStringLiteral("REQUEST_1024DOWN:%1\t1024DOWN_SUCCESS:%1 %2\r\n")
                                .arg(i, 4, 10, QLatin1Char('0'))
                                .arg(QString(i % 37, QLatin1Char('W'))));
        QCoreApplication::processEvents();
    }
    // Makes sure the pane actually scrolled, otherwise scrolling back would test nothing.
    QVERIFY(log->verticalScrollBar()->value() > 0);
    // Steps back 7 at a time, drawing at many offsets; the loop can stop above 0 (e.g. from 100 it
    // ends at 2), hence the final setValue(0).
    for (int value = log->verticalScrollBar()->value(); value >= 0; value -= 7) {
        log->verticalScrollBar()->setValue(value);
        QCoreApplication::processEvents();
    }
    log->verticalScrollBar()->setValue(0);

    QWidget *viewport = log->viewport();
    const QRect pane(viewport->mapTo(&w, QPoint(0, 0)), viewport->size());
    // w.grab() paints the window afresh, and with the same origin and step 1 every on-screen pixel
    // of the viewport is compared against it.
    QTRY_COMPARE(firstMismatch(shown(&w), pane, rgb(w.grab()), pane.topLeft(), 1), QString());
}

// Creates the application object and runs every private slot in declaration order, each _data slot
// feeding its test.
QTEST_MAIN(TestLayout)
#include "tst_layout.moc"
