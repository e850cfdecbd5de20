/*
 * Feeds a fade effect mouse positions and ticks by hand and checks which blend of its skin's
 * images it shows. A move in or out picks a source and a target image, each Tick goes one step
 * further between them, and a tick past the last step leaves the plain target. The skin's states
 * are solid colours, so a single pixel tells the blend. Apart from the one test that waits for the
 * timer, no test runs the event loop, so steps advance exactly as often as Tick is called.
 */
#include <QtTest>

#include "skin/gsFadeEffect.h"

namespace {

// A skin picture of `states` solid slices, 10 x 10 each: red, green, blue, black.
QImage StatesPicture(int states) {
    // One colour for each state, picked by x / 10, so `states` may be at most 4.
    const QRgb colours[] = {qRgba(255, 0, 0, 255), qRgba(0, 255, 0, 255), qRgba(0, 0, 255, 255), qRgba(0, 0, 0, 255)};
    QImage picture(10 * states, 10, QImage::Format_ARGB32_Premultiplied);
    for (int x = 0; x < picture.width(); ++x)
        for (int y = 0; y < 10; ++y) picture.setPixel(x, y, colours[x / 10]);
    return picture;
}

// Counts the effect's callbacks. They capture `this`, so a fixture must stay where it was built,
// and the counters stand before the effect so that they are initialised before it can call back.
struct Fixture {
    int frames = 0;
    int clicks = 0;
    TgsFadeEffect effect{[this] { ++frames; }};

    explicit Fixture(int states, int steps = 5) {
        effect.SetSteps(steps);
        effect.SetDelay(20);
        effect.OnClick = [this] { ++clicks; };
        effect.Skin().SetStates(states);
        effect.Skin().SetPicture(StatesPicture(states));
        // Zero for both does not mean an empty image: the tests go on to read pixels and click at
        // (5, 5).
        effect.Skin().SetWidthHeight(0, 0);
    }
};

}  // namespace

class TestFadeEffect : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void enteringFadesToTheOverImageInSteps() {
        Fixture f(3);
        TgsFadeEffect &e = f.effect;
        QCOMPARE(e.Image(), e.Skin().NormalImage());
        e.MouseMove(3, 3);
        QCOMPARE(e.MouseState(), msEnter);
        QVERIFY(e.Animating());
        for (int step = 1; step <= 5; ++step) {
            e.Tick();
            QCOMPARE(e.CurrentStep(), step);
            // Green (over) fades in over red (normal) with factors 51, 102, ... 255.
            QCOMPARE(e.Image().pixel(5, 5), qRgba(255 - 51 * step, 51 * step, 0, 255));
        }
        // Step 5 already shows pure green, yet the fade still counts as running; a sixth tick ends
        // it and sets the step back to 0.
        QVERIFY(e.Animating());
        e.Tick();  // past the last step: the timer stops on the plain target
        QVERIFY(!e.Animating());
        QCOMPARE(e.CurrentStep(), 0);
        QCOMPARE(e.Image(), e.Skin().OverImage());
    }

    void theTimerDrivesTheFade() {
        Fixture f(3);
        f.effect.MouseMove(1, 1);
        QTRY_VERIFY_WITH_TIMEOUT(!f.effect.Animating(), 5000);
        QCOMPARE(f.effect.Image(), f.effect.Skin().OverImage());
        // Five steps and the closing tick make six frames. It is a lower bound, as the callback
        // may report other changes too.
        QVERIFY(f.frames >= 6);
    }

    // The new step is Steps + 1 less the current one: with 5 steps, leaving after 2 ticks goes on
    // from 6 - 2 = 4. Leaving at once gives 6, already past the last step.
    void interruptedFadeContinuesFromTheMirrorStep_data() {
        QTest::addColumn<int>("ticksBeforeLeaving");
        QTest::addColumn<int>("stepAfterLeaving");
        QTest::newRow("just started") << 0 << 6;
        QTest::newRow("after one frame") << 1 << 5;
        QTest::newRow("half-way") << 2 << 4;
        QTest::newRow("nearly done") << 5 << 1;
    }
    void interruptedFadeContinuesFromTheMirrorStep() {
        QFETCH(int, ticksBeforeLeaving);
        QFETCH(int, stepAfterLeaving);
        Fixture f(3);
        TgsFadeEffect &e = f.effect;
        e.MouseMove(2, 2);
        for (int i = 0; i < ticksBeforeLeaving; ++i) e.Tick();
        e.MouseMove(-1, -1);
        QCOMPARE(e.MouseState(), msLeave);
        QCOMPARE(e.CurrentStep(), stepAfterLeaving);
        QVERIFY(e.Reversed());
        QCOMPARE(e.SourceImage(), e.Skin().OverImage());
        QCOMPARE(e.TargetImage(), e.Skin().NormalImage());
        // The leaving fade runs to its end and stops on the normal image.
        for (int i = 0; i < 10 && e.Animating(); ++i) e.Tick();
        // The limit of 10 ticks above makes a fade that never ends fail here instead of hanging
        // the test.
        QVERIFY(!e.Animating());
        QCOMPARE(e.Image(), e.Skin().NormalImage());
    }

    void leavingFramesUseTheReversedLayering() {
        Fixture f(3);
        TgsFadeEffect &e = f.effect;
        e.MouseMove(2, 2);
        e.Tick();
        e.Tick();  // entering: 102 of green over red
        e.MouseMove(-1, -1);
        e.Tick();  // leaving, reversed: red underneath, green on top with factor 51 * (5 - step)
        // Leaving at step 2 set the step to 4 and the tick made it 5, so green has the factor 51 *
        // (5 - 5) = 0 and pure red is left.
        QCOMPARE(e.CurrentStep(), 5);
        QCOMPARE(e.Image().pixel(0, 0), qRgba(255, 0, 0, 255));
        Fixture g(3);
        g.effect.MouseMove(2, 2);
        g.effect.Tick();
        g.effect.Tick();
        g.effect.MouseMove(-1, -1);
        // Builds the frame without advancing the step, which the first fixture's tick had already
        // done. At step 4 green has the factor 51 * (5 - 4) = 51 over red, hence (204, 51, 0).
        g.effect.PrepareImage();  // the first frame of the leaving fade, before any tick
        QCOMPARE(g.effect.CurrentStep(), 4);
        QCOMPARE(g.effect.Image().pixel(0, 0), qRgba(255 - 51, 51, 0, 255));
    }

    void pressAndReleaseFollowTheStates_data() {
        QTest::addColumn<int>("states");
        QTest::addColumn<bool>("animatesOnEnter");
        QTest::addColumn<bool>("showsPressed");
        QTest::newRow("one state never animates") << 1 << false << false;
        QTest::newRow("two states never press") << 2 << true << false;
        QTest::newRow("three states") << 3 << true << true;
    }
    void pressAndReleaseFollowTheStates() {
        QFETCH(int, states);
        QFETCH(bool, animatesOnEnter);
        QFETCH(bool, showsPressed);
        Fixture f(states);
        TgsFadeEffect &e = f.effect;
        e.MouseMove(4, 4);
        QCOMPARE(e.MouseState(), msEnter);
        QCOMPARE(e.Animating(), animatesOnEnter);
        // Ten ticks are more than the six a five-step fade takes, so it is over before the next
        // event; ticks after the end leave the image alone.
        for (int i = 0; i < 10; ++i) e.Tick();
        e.MouseDown(Qt::LeftButton, 4, 4);
        for (int i = 0; i < 10; ++i) e.Tick();
        // With fewer than three states the pressed image may be null, so the other branch accepts
        // that as well as a different image.
        if (showsPressed)
            QCOMPARE(e.Image(), e.Skin().ActiveImage());
        else
            QVERIFY(e.Image() != e.Skin().ActiveImage() || e.Skin().ActiveImage().isNull());
        e.MouseUp(Qt::LeftButton, 4, 4);
        // The click counts whatever the number of states, even where no press was shown.
        QCOMPARE(f.clicks, 1);
        for (int i = 0; i < 10; ++i) e.Tick();
        // The pointer is still inside after the release, so the effect returns to the over image,
        // or to the normal one if there is just one state.
        QCOMPARE(e.Image(), states >= 2 ? e.Skin().OverImage() : e.Skin().NormalImage());
        e.MouseMove(-1, -1);
        QCOMPARE(e.MouseState(), msLeave);
        QCOMPARE(e.Animating(), animatesOnEnter);
    }

    void clicksCountOnlyInsideTheRegionWithTheLeftButton() {
        Fixture f(3);
        f.effect.SetLeft(100);
        f.effect.SetTop(50);
        // Positions are in the same coordinates as Left and Top, so (105, 55) is (5, 5) within the
        // 10 x 10 effect. A release alone makes the click; no MouseDown comes before it.
        f.effect.MouseUp(Qt::LeftButton, 5, 5);  // outside: the effect sits at (100, 50)
        f.effect.MouseUp(Qt::RightButton, 105, 55);
        QCOMPARE(f.clicks, 0);
        f.effect.MouseUp(Qt::LeftButton, 105, 55);
        QCOMPARE(f.clicks, 1);
    }

    void disabledShowsGreyAndIgnoresTheMouse() {
        Fixture f(3);
        TgsFadeEffect &e = f.effect;
        e.SetEnabled(false);
        QCOMPARE(e.Image(), e.Skin().DisabledImage());
        // The red normal slice turns into an even grey of about 0.299 * 255, with alpha kept;
        // qGray would give 87.
        QCOMPARE(e.Image().pixel(0, 0), qRgba(76, 76, 76, 255));
        e.MouseMove(1, 1);
        e.MouseDown(Qt::LeftButton, 1, 1);
        e.MouseUp(Qt::LeftButton, 1, 1);
        QVERIFY(!e.Animating());
        QCOMPARE(e.MouseState(), msLeave);
        QCOMPARE(f.clicks, 0);
        e.SetEnabled(true);
        // Enabling shows the normal image at once, without a fade or a tick.
        QCOMPARE(e.Image(), e.Skin().NormalImage());
    }

    // Values out of range are moved to the nearest limit, not refused: steps stay within 1 to 30
    // and the delay within 10 to 1000.
    void rangesAreKept() {
        Fixture f(3);
        f.effect.SetSteps(0);
        QCOMPARE(f.effect.Steps(), 1);
        f.effect.SetSteps(99);
        QCOMPARE(f.effect.Steps(), 30);
        f.effect.SetDelay(1);
        QCOMPARE(f.effect.Delay(), 10);
        f.effect.SetDelay(5000);
        QCOMPARE(f.effect.Delay(), 1000);
    }
};

QTEST_MAIN(TestFadeEffect)
#include "tst_fadeeffect.moc"
