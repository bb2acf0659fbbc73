/*
 * Checks the progress bar of the device list at three levels: the fill arithmetic as a plain
 * function call, the colours of single pixels in a grabbed image, and the number of paint events a
 * shown bar receives. The arithmetic gives the edge column that the pixel tests then look for, for
 * example 150 of 300 at 50 %. Paint counts need a window on screen, so those tests go through
 * ShownBar and let the event loop settle before reading the counter. The last tests measure text
 * contrast under the colours the looks and the device list give.
 */
#include "app/Looks.h"
#include "monitor/CListProgress.h"

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QTest>

namespace {

// Counts the paints a bar really gets.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False passes the event on to the bar; true would swallow the paint that is being
        // counted.
        return false;
    }
};

// A shown top-level holding one bar, so paints happen as on screen.
struct ShownBar {
    explicit ShownBar(int width)
    {
        host.resize(width + 20, 60);
        bar.Create(QRect(10, 10, width, 34), &host);
        // The filter goes on before the host is shown, so the first paints are counted too. Tests
        // therefore compare with a count taken after construction, not with zero.
        bar.installEventFilter(&counter);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        settle();
    }
    // Lets every requested paint happen.
    void settle()
    {
        // Handling one event can post another, so one pass is not enough. Five rounds with a 20 ms
        // wait give late paints about 100 ms to arrive before a test claims that none came.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(20);
        }
    }
    // Members are destroyed in reverse order, so the bar goes before its host. A QWidget deletes
    // the children it still has, and this bar was not made with new.
    QWidget host;
    CListProgress bar{0};
    PaintCounter counter;
};

// Compares red, green and blue only. The mask drops the top byte, the alpha, so 0xffff0000 and
// 0x00ff0000 count as the same red.
bool isColour(QRgb pixel, const QColor& colour)
{
    return (pixel & 0xffffff) == (colour.rgb() & 0xffffff);
}

} // namespace

class TestProgress : public QObject {
    Q_OBJECT
private slots:
    // The expected width is clientWidth * (position - lower) / (upper - lower), cut to a whole
    // number: the shifted range gives 200 * 40 / 100 = 80, and 301 * 50 / 100 = 150.5 becomes 150.
    // The result is not clamped, so 101 gives 303 and -1 gives -3. An empty range must give 0
    // instead of dividing by zero.
    void filledWidth_data()
    {
        QTest::addColumn<int>("clientWidth");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("lower");
        QTest::addColumn<int>("upper");
        QTest::addColumn<int>("expected");
        QTest::newRow("half of 300") << 300 << 50 << 0 << 100 << 150;
        QTest::newRow("33 of 300 truncates") << 300 << 33 << 0 << 100 << 99;
        QTest::newRow("empty") << 300 << 0 << 0 << 100 << 0;
        QTest::newRow("full") << 300 << 100 << 0 << 100 << 300;
        QTest::newRow("above the upper bound") << 300 << 101 << 0 << 100 << 303;
        QTest::newRow("below the lower bound") << 300 << -1 << 0 << 100 << -3;
        QTest::newRow("odd width truncates toward zero") << 301 << 50 << 0 << 100 << 150;
        QTest::newRow("shifted range") << 200 << 60 << 20 << 120 << 80;
        QTest::newRow("empty range") << 300 << 50 << 100 << 100 << 0;
    }
    void filledWidth()
    {
        QFETCH(int, clientWidth);
        QFETCH(int, position);
        QFETCH(int, lower);
        QFETCH(int, upper);
        QFETCH(int, expected);
        QCOMPARE(CListProgress::FilledWidth(clientWidth, position, lower, upper), expected);
    }

    void startsWithTheSystemColoursAndNoWindow()
    {
        CListProgress bar(4);
        const QPalette system;
        QCOMPARE(bar.GetRowIndex(), 4);
        QCOMPARE(bar.GetBarColor(), system.color(QPalette::Active, QPalette::Highlight));
        QCOMPARE(bar.GetBgColor(), system.color(QPalette::Active, QPalette::Base));
        QVERIFY(bar.IsTextShown());
        // Before Create there is no window: SetPos answers -1 and leaves the position at 0, so a
        // caller can tell this from a real previous position.
        QCOMPARE(bar.SetPos(30), -1);
        QCOMPARE(bar.GetPos(), 0);
    }

    void setPosReturnsThePreviousPosition()
    {
        QWidget host;
        CListProgress bar(0);
        QVERIFY(bar.Create(QRect(0, 0, 300, 30), &host));
        QCOMPARE(bar.SetPos(40), 0);
        QCOMPARE(bar.SetPos(70), 40);
        QCOMPARE(bar.GetPos(), 70);
    }

    void repaintsOnlyWhenTheFilledWidthChanges()
    {
        ShownBar shown(300);
        // How many paints showing a window takes is up to the platform, so only the difference
        // from here on is tested.
        const int before = shown.counter.paints;
        shown.bar.SetPos(50);
        shown.settle();
        QCOMPARE(shown.counter.paints, before + 1);

        shown.bar.SetPos(50);
        shown.settle();
        QCOMPARE(shown.counter.paints, before + 1);

        // 50.1 % of 300 pixels is still 150 filled.
        shown.bar.SetRange(0, 1000);
        // 300 * 501 / 1000 is 150.3, cut to 150, the width already painted. The unchanged count
        // also covers SetRange, although position 50 in the new range would fill only 15 pixels
        // for a moment.
        shown.bar.SetPos(501);
        shown.settle();
        QCOMPARE(shown.counter.paints, before + 1);
    }

    void resizeMakesTheNextPositionRepaint()
    {
        ShownBar shown(300);
        shown.bar.SetPos(50);
        shown.settle();
        // 301 pixels at 50 % still fill 150, so only the resize can ask for this repaint.
        shown.bar.resize(301, 34);
        shown.settle();
        const int afterResize = shown.counter.paints;
        // The position and the filled width are both unchanged here, so a bar that only compared
        // widths would skip this paint. After a resize the first SetPos must paint regardless, and
        // the second one below must not.
        shown.bar.SetPos(50);
        shown.settle();
        QCOMPARE(shown.counter.paints, afterResize + 1);
        shown.bar.SetPos(50);
        shown.settle();
        QCOMPARE(shown.counter.paints, afterResize + 1);
    }

    void textChangesColourExactlyAtTheEdge()
    {
        // System colours whose blends are easy to tell apart: text over the dark red bar is white
        // (readable there), so its blends keep red at 192 or above; text over the white ground is
        // blue, so blue stays 255.
        QWidget host;
        const QPalette saved = QApplication::palette();
        QPalette system = saved;
        system.setColor(QPalette::Highlight, Qt::blue);
        system.setColor(QPalette::Base, Qt::white);
        QApplication::setPalette(system);
        auto* coloured = new CListProgress(0);
        // The saved palette returns before the bar is created or painted, so the blue and white
        // expected below can only come from what the bar took at construction.
        QApplication::setPalette(saved);

        coloured->Create(QRect(0, 0, 300, 34), &host);
        coloured->SetBarColor(QColor(192, 0, 0));
        coloured->SetText(QStringLiteral("MMMMMMMMMMMMMMMMMMMM"));
        coloured->SetPos(50);

        const QImage image = coloured->grab().toImage();
        QCOMPARE(image.width(), 300);
        int textOverBar = 0;
        int textOverGround = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                // 150 is the edge: 300 * 50 / 100. Columns 0 to 149 are bar and 150 to 299 are
                // ground.
                if (x < 150) {
                    QVERIFY2(qRed(pixel) >= 192, qPrintable(QStringLiteral("x %1 y %2").arg(x).arg(y)));
                    // Green is 0 in the bar colour and 255 in white, so above 128 a pixel is more
                    // than half text. Over the ground red plays the same part the other way round.
                    if (qGreen(pixel) > 128)
                        ++textOverBar;
                } else {
                    QVERIFY2(qBlue(pixel) == 255, qPrintable(QStringLiteral("x %1 y %2").arg(x).arg(y)));
                    if (qRed(pixel) < 128)
                        ++textOverGround;
                }
            }
        }
        // The checks in the loop would also pass with no text drawn at all; these minimum counts
        // rule that out.
        QVERIFY(textOverBar > 20);
        QVERIFY(textOverGround > 20);
        // The text really crosses the edge: both sides of it carry glyph pixels.
        bool textAtEdge = false;
        // Columns 149 and 150 are neighbours across the edge, and both must be text in the same
        // row. Text that merely sat on both sides with a gap at the edge would not do.
        for (int y = 0; y < image.height(); ++y)
            textAtEdge = textAtEdge || (qGreen(image.pixel(149, y)) > 128 && qRed(image.pixel(150, y)) < 128);
        QVERIFY(textAtEdge);
    }

    // Red columns out of 200: 50 % gives 100. Position 130 would be 260 and -20 would be -40, so
    // what is visible ends at the widget's own borders, 200 and 0.
    void paintsOnlyBarAndGround_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("textShown");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("redColumns");
        QTest::newRow("empty text, shown") << QString() << true << 50 << 100;
        QTest::newRow("text hidden") << QStringLiteral("成 功") << false << 50 << 100;
        QTest::newRow("above the upper bound looks full") << QString() << true << 130 << 200;
        QTest::newRow("below the lower bound looks empty") << QString() << true << -20 << 0;
    }
    void paintsOnlyBarAndGround()
    {
        QFETCH(QString, text);
        QFETCH(bool, textShown);
        QFETCH(int, position);
        QFETCH(int, redColumns);
        QWidget host;
        CListProgress bar(0);
        bar.Create(QRect(0, 0, 200, 20), &host);
        bar.SetBarColor(Qt::red);
        bar.SetBgColor(Qt::white);
        bar.SetText(text);
        bar.ShowText(textShown);
        bar.SetPos(position);
        const QImage image = bar.grab().toImage();
        for (int x = 0; x < image.width(); ++x) {
            for (int y = 0; y < image.height(); ++y) {
                const QColor expected = x < redColumns ? QColor(Qt::red) : QColor(Qt::white);
                QVERIFY2(isColour(image.pixel(x, y), expected), qPrintable(QStringLiteral("x %1 y %2").arg(x).arg(y)));
            }
        }
    }

    void progressTextReadableInEveryLook_data()
    {
        QTest::addColumn<int>("look");
        // The menu text goes through "%s" because addRow takes a printf format, and a percent sign
        // in a name would otherwise be read as one.
        for (int id = Looks::kFirstLook; id <= Looks::kLastLook; ++id)
            QTest::addRow("%s", qPrintable(Looks::menuText(id))) << id;
    }
    void progressTextReadableInEveryLook()
    {
        QFETCH(int, look);
        QWidget frame;
        Looks::apply(look, &frame);
        // The bar as the look leaves it, and with every colour the device list gives it.
        const QList<QColor> fills{QColor(),          QColor(50, 199, 248), QColor(0, 206, 0),
                                  QColor(255, 0, 0), QColor(255, 191, 0),  QColor(160, 160, 160)};
        for (const QColor& ground : {QColor(), QColor(255, 255, 255)}) {
            for (const QColor& fill : fills) {
                CListProgress bar(0);
                // An invalid QColor stands for "leave the colour the look gave", so each look is
                // tried with two grounds times six fills, twelve bars.
                if (fill.isValid())
                    bar.SetBarColor(fill);
                if (ground.isValid())
                    bar.SetBgColor(ground);
                const double overBar = CListProgress::Contrast(bar.TextColorOverBar(), bar.GetBarColor());
                const double overGround = CListProgress::Contrast(bar.TextColorOverBackground(), bar.GetBgColor());
                const QByteArray where =
                    bar.GetBarColor().name().toLatin1() + " on " + bar.GetBgColor().name().toLatin1();
                // 4.5 to 1 is the minimum the WCAG guidelines ask for normal text at level AA.
                QVERIFY2(overBar >= 4.5, where + ": " + QByteArray::number(overBar));
                QVERIFY2(overGround >= 4.5, where + ": " + QByteArray::number(overGround));
            }
        }
        // Puts the default look back for the tests that run after this one.
        Looks::apply(Looks::kDefaultLook, &frame);
    }

    void contrastFollowsTheGuidelines()
    {
        // The ratio is (lighter + 0.05) / (darker + 0.05) in relative luminance: 1.05 / 0.05 = 21
        // for black on white, and 1 for equal colours, the two ends of the scale.
        QCOMPARE(CListProgress::Contrast(Qt::black, Qt::white), 21.0);
        QCOMPARE(CListProgress::Contrast(Qt::white, Qt::white), 1.0);
        // The pale text the default look used to draw over the empty part.
        QVERIFY(qAbs(CListProgress::Contrast(QColor(0xC1, 0xD2, 0xEE), Qt::white) - 1.5) < 0.1);
        // A readable designed colour is kept.
        QCOMPARE(CListProgress::ReadableOn(QColor(0, 0, 128), Qt::white), QColor(0, 0, 128));
    }
};

QTEST_MAIN(TestProgress)
#include "tst_progress.moc"
