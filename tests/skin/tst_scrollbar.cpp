// The picture scroll bar on its own: layout of both controls' kinds, the elevator's place for a
// first row and back while dragged, hit tests and the part pictures by state.

#include <QPainter>
#include <QTest>

#include "skin/gsScrollBar.h"

namespace {

// `states` slices of w x h side by side, each a shade of `base`.
QImage States(int states, int w, int h, QColor base) {
    QImage img(w * states, h, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    for (int k = 0; k < states; ++k) p.fillRect(k * w, 0, w, h, base.darker(100 + 30 * k));
    return img;
}

// Up 12 x 14, down 12 x 16, body 10 wide, elevator 20 high.
void Skin(TgsScrollBar &bar) {
    TgsScrollBar::SetStatePicture(bar.UpSkin(), States(3, 12, 14, Qt::red));
    TgsScrollBar::SetStatePicture(bar.DownSkin(), States(3, 12, 16, Qt::blue));
    TgsPicture(States(1, 10, 30, Qt::gray)).ApplyTo(bar.BodySkin());
    TgsScrollBar::SetStatePicture(bar.ElevatorSkin(), States(3, 12, 20, Qt::green));
}

}  // namespace

class TestScrollBar : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void layout_data() {
        QTest::addColumn<bool>("alignRight");
        QTest::addColumn<int>("slackAbove");
        QTest::addColumn<int>("slackBelow");
        QTest::addColumn<int>("upX");
        QTest::addColumn<int>("trackTop");
        QTest::addColumn<int>("trackHeight");
        // Buttons from y 10 to 200, overlap 2: up ends at 24, down starts at 184.
        QTest::newRow("list: right-aligned, no slack") << true << 0 << 0 << 88 << 22 << 164;
        QTest::newRow("menu: left edge, one above, two below") << false << 1 << 2 << 100 << 21 << 167;
    }
    void layout() {
        QFETCH(bool, alignRight);
        QFETCH(int, slackAbove);
        QFETCH(int, slackBelow);
        TgsScrollBar bar;
        Skin(bar);
        bar.LayOut(100, 10, 200, alignRight, 2, slackAbove, slackBelow);
        QTEST(bar.FScrlUpX, "upX");
        QCOMPARE(bar.FScrlDnX, bar.FScrlUpX);
        QCOMPARE(QRect(bar.FScrlUpX, bar.FScrlUpY, bar.FScrlUpW, bar.FScrlUpH), QRect(bar.FScrlUpX, 10, 12, 14));
        QCOMPARE(QRect(bar.FScrlDnX, bar.FScrlDnY, bar.FScrlDnW, bar.FScrlDnH), QRect(bar.FScrlUpX, 184, 12, 16));
        QTEST(bar.FScrollerT, "trackTop");
        QTEST(bar.FScrollerH, "trackHeight");
        QCOMPARE(bar.FScrollerX, bar.FScrlUpX);
        QCOMPARE(bar.FScrollerW, 10);
        QCOMPARE(bar.FScrollerS, 20);
    }

    void elevatorAndDrag() {
        TgsScrollBar bar;
        Skin(bar);
        bar.LayOut(100, 10, 200, true, 0, 0, 0);  // track 24..184, elevator range 140
        const int T = bar.FScrollerT, range = bar.FScrollerH - bar.FScrollerS;
        QCOMPARE(range, 140);
        QCOMPARE(bar.ElevatorAt(0, 30, 10), T);
        QCOMPARE(bar.ElevatorAt(20, 30, 10), T + range);
        QCOMPARE(bar.ElevatorAt(5, 30, 10), T + 35);
        QCOMPARE(bar.ElevatorAt(0, 10, 10), T + range);  // all rows show: at the bottom

        // Held 5 pixels below its top: moving the pointer moves the elevator with it.
        bar.FScrollerY = T;
        bar.FScrollerDelta = -5;
        int first = -1;
        QVERIFY(bar.DragTo(T + 5 + 28, 30, 10, first));
        QCOMPARE(bar.FScrollerY, T + 28);
        QCOMPARE(first, 4);  // a fifth of the way: 30 - 0.8 * 21 - 10, rounded, plus one
        // Above the track: the first row; past the down button's top: the last page.
        QVERIFY(bar.DragTo(T - 1, 30, 10, first));
        QCOMPARE(first, 0);
        QCOMPARE(bar.FScrollerY, T);
        QVERIFY(bar.DragTo(bar.FScrlDnY + 1, 30, 10, first));
        QCOMPARE(first, 20);
        QCOMPARE(bar.FScrollerY, T + range);
        // Between the track's end and the down button: nothing moves.
        bar.FScrollerY = T;
        first = 7;
        QVERIFY(!bar.DragTo(T + range + 5 + 1, 30, 10, first));
        QCOMPARE(first, 7);
        QCOMPARE(bar.FScrollerY, T);
    }

    void hitTestsAndStates() {
        TgsScrollBar bar;
        Skin(bar);
        bar.LayOut(100, 10, 200, true, 0, 0, 0);
        bar.FScrollerY = 100;
        QCOMPARE(bar.PartAt(90, 12), siUpBtn);
        QCOMPARE(bar.PartAt(90, 190), siDownBtn);
        QCOMPARE(bar.PartAt(90, 110), siScroller);
        QCOMPARE(bar.PartAt(90, 50), siNone);
        QCOMPARE(bar.PartAt(60, 110), siNone);
        QVERIFY(bar.OnTrackAbove(90, 50) && !bar.OnTrackBelow(90, 50));
        QVERIFY(bar.OnTrackBelow(90, 150) && !bar.OnTrackAbove(90, 150));
        QVERIFY(!bar.OnTrackAbove(87, 50) && !bar.OnTrackBelow(99, 150));  // the bar is 10 wide

        // Each state is its own slice of the picture.
        const QColor normal = bar.PartImage(siUpBtn, TgsScrollBar::psNormal).pixelColor(0, 0);
        const QColor over = bar.PartImage(siUpBtn, TgsScrollBar::psOver).pixelColor(0, 0);
        const QColor active = bar.PartImage(siUpBtn, TgsScrollBar::psActive).pixelColor(0, 0);
        QCOMPARE(normal, QColor(Qt::red));
        QVERIFY(over != normal && active != normal && active != over);
        QVERIFY(bar.PartImage(siNone, TgsScrollBar::psNormal).isNull());

        QImage canvas(120, 210, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::white);
        QPainter p(&canvas);
        bar.DrawBody(p, QRect(88, 10, 12, 190), TgsScrollBar::bfStretch);
        bar.DrawPart(p, siScroller, TgsScrollBar::psOver);
        p.end();
        QCOMPARE(canvas.pixelColor(95, 50), QColor(Qt::gray));
        QCOMPARE(canvas.pixelColor(95, 110), bar.PartImage(siScroller, TgsScrollBar::psOver).pixelColor(0, 0));
    }
};

QTEST_MAIN(TestScrollBar)
#include "tst_scrollbar.moc"
