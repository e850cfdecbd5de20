/*
 * Checks the skinned controls and the skinned top-level window by driving them with synthetic
 * events and comparing pixels, positions, signals and accessibility data. The helpers at the top
 * make pictures whose slices are solid colours, so the colour of one pixel tells which state
 * image, or which mix of two, a control shows. Fades are advanced by calling Tick by hand, which
 * makes each step exact and independent of timers. Expected text positions are worked out from
 * widths and heights measured with the control's own font, so no pixel size of a glyph is written
 * down. The tests build their own widgets and share no objects.
 */
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QSignalSpy>
#include <QtTest>

#include "skin/gsCheckBox.h"
#include "skin/gsComboBox.h"
#include "skin/gsEdit.h"
#include "skin/gsFadeButton.h"
#include "skin/gsLabel.h"
#include "skin/gsLayeredWindow.h"
#include "skin/gsPanel.h"
#include "support/SkinPictures.h"

namespace {

// The index is the slice number, so pixel tests can name a state by kColours[n]. The colours are
// opaque, which makes them the same in premultiplied form.
const QRgb kColours[] = {qRgba(255, 0, 0, 255), qRgba(0, 255, 0, 255), qRgba(0, 0, 255, 255), qRgba(255, 255, 0, 255)};

// `states` solid slices of w x h, one colour each.
QImage StatesPicture(int states, int w = 10, int h = 10) {
    // x / w picks the slice: with w = 10, x = 25 gives 2, the blue one. More than four states
    // would read past the end of kColours.
    QImage picture(w * states, h, QImage::Format_ARGB32_Premultiplied);
    for (int x = 0; x < picture.width(); ++x)
        for (int y = 0; y < h; ++y) picture.setPixel(x, y, kColours[x / w]);
    return picture;
}

// One font for the tests that measure text. The expected values are measured with the control's
// font as well, so a substituted family changes both sides alike.
QFont TestFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(12);
    return font;
}

// sendEvent delivers at once, so the control has already reacted when this returns; the real
// pointer is not moved.
void SendEnter(QWidget *w) {
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), w->mapToGlobal(QPointF(1, 1)));
    QCoreApplication::sendEvent(w, &enter);
}

// A move with no button held, as when the pointer just passes over the control.
void SendMove(QWidget *w, QPoint p) {
    QMouseEvent move(QEvent::MouseMove, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(w, &move);
}

void SendLeave(QWidget *w) {
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(w, &leave);
}

}  // namespace

class TestControls : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A fade from red to green in five steps changes each channel by 255 / 5 = 51 a step. The
    // event loop does not run between the ticks, so no timer can add a step of its own.
    void buttonReachesTheOverImageAfterItsSteps() {
        TgsFadeButton button;
        button.SetAnimationSteps(5);
        button.SetAnimationDelay(20);
        button.Skin().SetPicture(StatesPicture(3));
        button.show();
        button.resize(162, 25);
        // The skin and the shown image follow the widget's size: the 10 x 10 slices are stretched
        // to 162 x 25.
        QCOMPARE(button.Skin().Width(), 162);
        QCOMPARE(button.Effect().Image().size(), QSize(162, 25));
        QCOMPARE(button.Effect().Image().pixel(80, 12), kColours[0]);
        button.Effect().MouseMove(10, 10);
        for (int k = 1; k <= 5; ++k) {
            button.Effect().Tick();
            // For k = 2 this is (153, 102, 0), and for k = 5 it is pure green, the second slice.
            QCOMPARE(button.Effect().Image().pixel(80, 12), qRgba(255 - 51 * k, 51 * k, 0, 255));
        }
        QCOMPARE(button.Effect().Image(), button.Skin().OverImage());
        // The fade is tested as ended after one tick more than its steps, not right after the
        // fifth.
        button.Effect().Tick();
        QVERIFY(!button.Effect().Animating());
    }

    void buttonClicksAndGoesGreyWhenDisabled() {
        TgsFadeButton button;
        button.Skin().SetPicture(StatesPicture(3));
        button.show();
        button.resize(100, 25);
        QSignalSpy clicks(&button, &TgsFadeButton::OnClick);
        QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(50, 12));
        QCOMPARE(clicks.size(), 1);
        button.setEnabled(false);
        // The disabled look is the normal image in grey: pure red weighs 0.299, and 0.299 * 255 is
        // about 76.
        QCOMPARE(button.Effect().Image().pixel(5, 5), qRgba(76, 76, 76, 255));
        QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(50, 12));
        QCOMPARE(clicks.size(), 1);
    }

    // A click on a window's close glyph hides the window under the pointer, which then never
    // leaves the glyph: shown again, the glyph is plain, not in its over look.
    void buttonHiddenUnderThePointerComesBackPlain() {
        QWidget window;
        TgsFadeButton button(&window);
        button.SetAnimationSteps(5);
        button.Skin().SetPicture(StatesPicture(3));
        button.setGeometry(10, 10, 25, 25);
        window.resize(100, 60);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        SendMove(&button, QPoint(12, 12));
        // Five ticks reach the over image and the sixth ends the fade, so the press below starts
        // from rest.
        for (int k = 0; k < 6; ++k) button.Effect().Tick();
        QCOMPARE(button.Effect().Image(), button.Skin().OverImage());
        QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(12, 12));  // the fade to the pressed look runs
        window.hide();
        // Hiding has to stop the running fade and reset the mouse state together; with either one
        // left over, the window would come back with a stale look.
        QVERIFY(!button.Effect().Animating());
        QCOMPARE(button.Effect().MouseState(), msLeave);
        window.show();
        QCOMPARE(button.Effect().Image(), button.Skin().NormalImage());
        // And the next entry fades to the over look again.
        SendMove(&button, QPoint(12, 12));
        QVERIFY(button.Effect().Animating());
        // The target is tested instead of the shown image, because the fade has only just begun.
        QCOMPARE(button.Effect().TargetImage(), button.Skin().OverImage());
    }

    // The margins take 6 + 4 = 10 pixels of the width, and what is left is the room for the text.
    // Characters are dropped from the end until the rest fits.
    void buttonCaptionIsCutFromItsEnd() {
        TgsFadeButton button;
        button.setFont(TestFont());
        button.Skin().SetPicture(StatesPicture(3));
        button.Skin().Margin().SetLeft(6);
        button.Skin().Margin().SetRight(4);
        button.Skin().Margin().SetTop(2);
        const QString caption = QStringLiteral("Start proxy check");
        button.SetCaption(caption);
        button.show();
        const int full = TgsSkinFunctions::TextWidth(button.font(), caption);
        // Exactly enough room for the whole caption; one pixel less, further down, must cost
        // exactly one character.
        button.resize(full + 10, 25);
        QCOMPARE(button.VisibleCaption(), caption);
        const QPoint at = button.CaptionPosition();
        QCOMPARE(at.x(), 6);
        // The text is centred in the full height and then moved down by the top margin of 2: a
        // text 15 high gives (25 - 15) / 2 + 2 = 7.
        QCOMPARE(at.y(), (25 - TgsSkinFunctions::TextHeight(button.font(), caption)) / 2 + 2);
        button.resize(full + 9, 25);
        QCOMPARE(button.VisibleCaption(), caption.chopped(1));
        button.resize(60, 25);
        const QString cut = button.VisibleCaption();
        QVERIFY(caption.startsWith(cut));
        QVERIFY(TgsSkinFunctions::TextWidth(button.font(), cut) <= 50);
        // Together with the check above this proves that the cut is the longest one that fits: 60
        // - 10 leaves 50 pixels, and one more character would pass them.
        QVERIFY(TgsSkinFunctions::TextWidth(button.font(), caption.left(cut.size() + 1)) > 50);
        button.resize(10, 25);  // no room between the margins: no caption at all
        QCOMPARE(button.VisibleCaption(), QString());
    }

    // The picture's slices are, in order, unchecked, unchecked with the pointer over it, checked,
    // and checked with the pointer over it. The test walks through them with enter, press and
    // leave events.
    void checkBoxShowsItsFourImages() {
        TgsCheckBox box;
        box.SetSteps(5);
        box.CheckBoxSkin().SetPicture(StatesPicture(4, 12, 12));
        box.ContainerSkin().SetPicture(StatesPicture(1));
        box.show();
        box.resize(124, 25);
        QSignalSpy changes(&box, &TgsCheckBox::OnChange);
        QCOMPARE(box.CheckBoxSkin().Width(), 12);  // natural size
        QCOMPARE(box.ContainerSkin().NormalImage().size(), QSize(124, 25));
        // Eight ticks are more than the five steps need, so a fade that does not end fails here
        // instead of looping for ever. The captured `box` must be alive whenever this is called.
        auto settle = [&] {
            for (int i = 0; i < 8 && box.Animating(); ++i) box.Tick();
            QVERIFY(!box.Animating());
        };
        QCOMPARE(box.BoxImage().pixel(3, 3), kColours[0]);  // unchecked

        SendEnter(&box);
        settle();
        QCOMPARE(box.BoxImage().pixel(3, 3), kColours[1]);  // unchecked, pointer over it

        // The press alone turns the box and sends the signal; the release comes later and changes
        // nothing.
        QTest::mousePress(&box, Qt::LeftButton, {}, QPoint(5, 12));
        QVERIFY(box.Checked());
        QCOMPARE(changes.size(), 1);
        box.Tick();  // the click fades from the over image to the checked one
        // One step of five from green to blue: green falls to 204 and blue rises to 51.
        QCOMPARE(box.BoxImage().pixel(3, 3), qRgba(0, 255 - 51, 51, 255));
        settle();
        QCOMPARE(box.BoxImage().pixel(3, 3), kColours[2]);  // checked: the plain image, not the over one
        QTest::mouseRelease(&box, Qt::LeftButton, {}, QPoint(5, 12));

        // The pointer has to leave and enter again before the checked box takes its over image.
        SendLeave(&box);
        settle();
        QCOMPARE(box.BoxImage().pixel(3, 3), kColours[2]);
        SendEnter(&box);
        settle();
        QCOMPARE(box.BoxImage().pixel(3, 3), kColours[3]);  // checked, pointer over it

        box.setEnabled(false);
        QCOMPARE(box.BoxImage(), box.CheckBoxSkin().DisabledImage());
        // A disabled box ignores the mouse, but SetChecked still works on it and still signals.
        // Setting the value it already has sends no second signal.
        QTest::mousePress(&box, Qt::LeftButton, {}, QPoint(5, 12));
        QVERIFY(box.Checked());
        box.SetChecked(false);
        QCOMPARE(changes.size(), 2);
        box.SetChecked(false);
        QCOMPARE(changes.size(), 2);
    }

    // Leaving after two steps of five turns the fade round where it stands: it goes on at step 4
    // towards the normal image and does not start over from step 1, which would make the look
    // jump.
    void checkBoxInterruptedFadeUsesTheMirrorStep() {
        TgsCheckBox box;
        box.SetSteps(5);
        box.CheckBoxSkin().SetPicture(StatesPicture(4, 12, 12));
        box.show();
        box.resize(124, 25);
        SendEnter(&box);
        box.Tick();
        box.Tick();
        SendLeave(&box);
        QCOMPARE(box.CurrentStep(), 4);
        QCOMPARE(box.TargetImage(), box.CheckBoxSkin().NormalImage());
    }

    // The caption's place depends on the text width, which is known only once the font is set. The
    // rows therefore carry a formula as text, and the test looks up its value.
    void checkBoxLayout_data() {
        QTest::addColumn<int>("boxAlign");
        QTest::addColumn<int>("captionAlign");
        QTest::addColumn<int>("boxX");
        QTest::addColumn<QString>("captionX");  // in terms of t (text width)
        QTest::newRow("box left, caption left") << int(cbaLeft) << int(cbcaLeft) << 2 << "b";
        QTest::newRow("box left, caption centre") << int(cbaLeft) << int(cbcaCenter) << 2 << "b+(200-b-t-5)/2";
        QTest::newRow("box left, caption right") << int(cbaLeft) << int(cbcaRight) << 2 << "200-t-5";
        // The box's left edge when it stands at the right: 200 less its width of 12 and its right
        // margin of 3 is 185.
        QTest::newRow("box right, caption left") << int(cbaRight) << int(cbcaLeft) << 200 - 12 - 3 << "4";
        QTest::newRow("box right, caption right") << int(cbaRight) << int(cbcaRight) << 200 - 12 - 3 << "r";
        QTest::newRow("box right, caption centre") << int(cbaRight) << int(cbcaCenter) << 200 - 12 - 3 << "r-(r-4)/2";
    }
    void checkBoxLayout() {
        QFETCH(int, boxAlign);
        QFETCH(int, captionAlign);
        QFETCH(int, boxX);
        QFETCH(QString, captionX);
        TgsCheckBox box;
        box.setFont(TestFont());
        box.CheckBoxSkin().SetPicture(StatesPicture(4, 12, 12));
        box.CheckBoxSkin().Margin().SetLeft(2);
        box.CheckBoxSkin().Margin().SetRight(3);
        box.CheckBoxSkin().Margin().SetTop(1);
        box.ContainerSkin().SetPicture(StatesPicture(1));
        box.ContainerSkin().Margin().SetLeft(4);
        box.ContainerSkin().Margin().SetRight(5);
        box.ContainerSkin().Margin().SetTop(1);
        box.SetCaption(QStringLiteral("Speed"));
        box.SetCheckBoxAlign(TCheckBoxAlign(boxAlign));
        box.SetCaptionAlign(TCheckBoxCaptionAlign(captionAlign));
        box.show();
        box.resize(200, 25);
        const int t = TgsSkinFunctions::TextWidth(box.font(), QStringLiteral("Speed"));
        // Where the caption starts when the box is on the left: box margin 2, box 12, box margin 3
        // and container margin 4 make 21.
        const int b = 2 + 12 + 3 + 4;
        // Where a right-aligned caption starts when the box is on the right: 200 - 5 - 17 - t.
        // With a text 40 wide that is 138, and the centred one then starts at 138 - (138 - 4) / 2
        // = 71.
        const int r = 200 - t - 5 - 2 - 12 - 3;
        // The keys must match the strings of the data rows letter for letter: value() returns 0
        // for an unknown key, and the comparison would then be made against 0.
        const QHash<QString, int> expected{{"b", b},
                                           {"b+(200-b-t-5)/2", b + (200 - b - t - 5) / 2},
                                           {"200-t-5", 200 - t - 5},
                                           {"4", 4},
                                           {"r", r},
                                           {"r-(r-4)/2", r - (r - 4) / 2}};
        // The height left over is halved as a whole number, then the top margin is added: (25 -
        // 12) / 2 + 1 = 7.
        QCOMPARE(box.BoxPosition(), QPoint(boxX, (25 - 12) / 2 + 1));
        QCOMPARE(box.CaptionPosition().x(), expected.value(captionX));
        QCOMPARE(box.CaptionPosition().y(),
                 (25 - TgsSkinFunctions::TextHeight(box.font(), QStringLiteral("Speed"))) / 2 + 2);
    }

    void panelTabAndCaption() {
        TgsPanel panel;
        panel.setFont(TestFont());
        panel.CaptionSkin().SetPicture(StatesPicture(1, 40, 16));
        panel.ContainerSkin().SetPicture(StatesPicture(1, 30, 30));
        panel.show();
        panel.resize(459, 87);
        // No caption: the tab keeps its picture's own size.
        QCOMPARE(panel.CaptionSkin().Width(), 40);
        QCOMPARE(panel.CaptionSkin().Height(), 16);
        // The container begins at half the tab's height, so it loses 16 / 2 = 8 pixels and the tab
        // straddles its upper edge.
        QCOMPARE(panel.ContainerSkin().Height(), 87 - 8);
        QCOMPARE(panel.TabPosition(), QPoint((459 - 40) / 2, 0));

        panel.CaptionSkin().Margin().SetLeft(10);
        panel.CaptionSkin().Margin().SetRight(10);
        panel.CaptionSkin().Margin().SetTop(3);
        panel.CaptionSkin().Margin().SetBottom(3);
        panel.ContainerSkin().Margin().SetLeft(5);
        panel.ContainerSkin().Margin().SetRight(5);
        panel.SetCaption(QStringLiteral("Aditional proxy test"));
        const int tw = TgsSkinFunctions::TextWidth(panel.font(), panel.Caption());
        const int th = TgsSkinFunctions::TextHeight(panel.font(), panel.Caption());
        // With a caption the tab no longer keeps the picture's size: it is the text plus the
        // margins, 10 + 10 across and 3 + 3 down.
        QCOMPARE(panel.CaptionSkin().Width(), tw + 20);
        QCOMPARE(panel.CaptionSkin().Height(), th + 6);
        QCOMPARE(panel.ContainerSkin().Height(), 87 - (th + 6) / 2);
        // The tab is centred between the container's side margins. A text 140 wide gives a tab of
        // 160, and 5 + (459 - 160 - 10) / 2 = 149.
        const int tabX = 5 + (459 - (tw + 20) - 10) / 2;
        QCOMPARE(panel.TabPosition(), QPoint(tabX, 0));
        QCOMPARE(panel.CaptionPosition(), QPoint(tabX + 10, 3));
        // The area that takes clicks runs from the tab's corner to the end of the text, so the
        // right and bottom margins of the tab are outside it.
        QCOMPARE(panel.CaptionArea(), QRect(tabX, 0, tw + 10, th + 3));

        // A set width replaces the measured one. The text is then aligned inside the tab and the
        // tab inside the panel, each by its own setting.
        panel.SetCaptionWidth(350);
        panel.SetCaptionTextAlign(ctaCenter);
        panel.SetCaptionAling(caLeft);
        QCOMPARE(panel.TabPosition(), QPoint(5, 0));
        QCOMPARE(panel.CaptionPosition().x(), 5 + 10 + (350 - 20 - tw) / 2);
        panel.SetCaptionTextAlign(ctaRight);
        panel.SetCaptionAling(caRight);
        QCOMPARE(panel.TabPosition().x(), 459 - 350 - 5);
        // The tab starts at 459 - 350 - 5 = 104, and the text ends 10 pixels before the tab's
        // right edge at 454.
        QCOMPARE(panel.CaptionPosition().x(), 459 - 350 - 5 + 350 - tw - 10);

        QSignalSpy clicks(&panel, &TgsPanel::OnCaptionClick);
        const QPoint onCaption = panel.CaptionArea().center();
        SendMove(&panel, onCaption);
        QCOMPARE(panel.cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(&panel, Qt::LeftButton, {}, onCaption);
        QCOMPARE(clicks.size(), 1);
        // A point low in the panel's body, far from the caption: no signal may come, and the
        // pointer below goes back to an arrow.
        QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(2, 80));
        QCOMPARE(clicks.size(), 1);
        SendMove(&panel, QPoint(2, 80));
        QCOMPARE(panel.cursor().shape(), Qt::ArrowCursor);
    }

    void justifiedLabelSpreadsAllButTheLastLine() {
        TgsLabel label;
        label.setFont(TestFont());
        const QFont &f = label.font();
        // Pick a width at which three words fit and four do not.
        const QString three = QStringLiteral("aa bb cc");
        const QString four = QStringLiteral("aa bb cc dd");
        const int width = TgsSkinFunctions::TextWidth(f, three) + 3;
        // Guards the choice of width: if the fourth word needed no more than the 3 spare pixels,
        // the caption would not wrap and the checks below would mean nothing.
        QVERIFY(TgsSkinFunctions::TextWidth(f, four) > width);
        label.show();
        label.resize(width, 65);
        label.SetJustify(true);
        label.SetCaption(four);
        QCOMPARE(label.WrapLines(), QStringList({three, QStringLiteral("dd")}));
        const auto places = label.Layout();
        QCOMPARE(places.size(), 4);
        const int th = TgsSkinFunctions::TextHeight(f, four);
        // The two lines are centred as one block: a line height of 15 gives (65 - 30) / 2 = 17.
        const int top = (65 - th * 2) / 2;
        QCOMPARE(places[0].X, 0);
        QCOMPARE(places[0].Y, top);
        // The spare pixels go into the gaps between the words, so the second word starts further
        // right than plain blanks would put it.
        QVERIFY(places[1].X > TgsSkinFunctions::TextWidth(f, QStringLiteral("aa ")));
        // The third word ends at the label's right edge (within the rounding of the gaps).
        QVERIFY(qAbs(places[2].X + TgsSkinFunctions::TextWidth(f, QStringLiteral("cc")) - width) <= 1);
        QCOMPARE(places[3].Text, QStringLiteral("dd"));
        // The last line is left as it is, starting at 0 on the next line down.
        QCOMPARE(places[3].X, 0);
        QCOMPARE(places[3].Y, top + th);

        // A first word wider than the label gives an empty first line.
        label.resize(5, 65);
        label.SetCaption(QStringLiteral("wide"));
        QCOMPARE(label.WrapLines(), QStringList({QString(), QStringLiteral("wide")}));
        // Without Justify the caption is drawn whole at the origin.
        label.SetJustify(false);
        // The whole caption is one place here, so no word positions are worked out.
        QCOMPARE(label.Layout().size(), 1);
        QCOMPARE(label.Layout()[0].X, 0);
    }

    void labelWordSplitting_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("words");
        // Blanks, tabs and line ends all separate words, and runs of them make no empty words.
        // Quotes keep blanks inside one word, and a doubled quote within them stands for one
        // quote.
        QTest::newRow("blanks") << " a \t b\r\nc  " << QStringList({"a", "b", "c"});
        QTest::newRow("quoted") << "say \"two words\" now" << QStringList({"say", "two words", "now"});
        QTest::newRow("doubled quote") << "\"a\"\"b\"" << QStringList({"a\"b"});
        QTest::newRow("empty") << "   " << QStringList();
    }
    void labelWordSplitting() {
        QFETCH(QString, text);
        QFETCH(QStringList, words);
        QCOMPARE(TgsLabel::SplitWords(text), words);
    }

    // A screen reader names every control: buttons and boxes by their captions, fields by the
    // caption beside them (or above them), the caption-less close glyph by the name it is given.
    void accessibleNamesAndRoles() {
        QWidget window;
        window.resize(400, 300);
        auto *group = new TgsPanel(&window);
        group->setGeometry(0, 0, 400, 300);
        group->SetCaption(QStringLiteral("General"));
        auto *label = new TgsLabel(group);
        label->setGeometry(10, 40, 120, 20);
        // The leading blank belongs to the caption but not to the name, which is expected below
        // without it.
        label->SetCaption(QStringLiteral(" Proxy Country"));
        auto *combo = new TgsComboBox(group);
        // Two labels share this row. The nearer one ends at x = 130, close to the field at 150,
        // and must win over the one that ends at 8.
        combo->setGeometry(150, 36, 100, 24);
        auto *farLabel = new TgsLabel(group);  // further left on the same row: not the name
        farLabel->setGeometry(0, 40, 8, 20);
        farLabel->SetCaption(QStringLiteral("x"));
        auto *check = new TgsCheckBox(group);
        check->setGeometry(10, 80, 200, 25);
        check->SetCaption(QStringLiteral("Automaticlly download"));
        auto *edit = new TgsEdit(group);
        // A box's caption can name a field as well: the box ends at x = 210, just left of this
        // field at 220.
        edit->setGeometry(220, 80, 60, 24);
        edit->SetText(QStringLiteral("10"));
        auto *heading = new TgsLabel(group);
        heading->setGeometry(10, 120, 200, 20);
        heading->SetCaption(QStringLiteral("URL"));
        auto *below = new TgsEdit(group);
        // Nothing stands to the left of this field, so its name comes from the heading that ends 5
        // pixels above it.
        below->setGeometry(10, 145, 300, 24);
        auto *save = new TgsFadeButton(group);
        save->setGeometry(10, 200, 120, 25);
        save->SetCaption(QStringLiteral("Save settings"));
        auto *close = new TgsFadeButton(&window);
        close->setGeometry(370, 5, 25, 25);
        close->setAccessibleName(QStringLiteral("Close"));
        window.show();

        const struct {
            QWidget *w;
            QAccessible::Role role;
            const char *name;
        } cases[] = {
            {group, QAccessible::Grouping, "General"},
            {label, QAccessible::StaticText, "Proxy Country"},
            {combo, QAccessible::ComboBox, "Proxy Country"},
            {check, QAccessible::CheckBox, "Automaticlly download"},
            {edit, QAccessible::EditableText, "Automaticlly download"},
            {below, QAccessible::EditableText, "URL"},
            {save, QAccessible::Button, "Save settings"},
            {close, QAccessible::Button, "Close"},
        };
        for (const auto &c : cases) {
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(c.w);
            // Stops before a null interface is used in the next two lines.
            QVERIFY(iface);
            QCOMPARE(iface->role(), c.role);
            QCOMPARE(iface->text(QAccessible::Name), QString::fromUtf8(c.name));
        }
        QCOMPARE(QAccessible::queryAccessibleInterface(edit)->text(QAccessible::Value), QStringLiteral("10"));
        // The field that takes the typing carries its control's name.
        QCOMPARE(edit->InternalEdit()->accessibleName(), QStringLiteral("Automaticlly download"));

        QAccessibleInterface *box = QAccessible::queryAccessibleInterface(check);
        QVERIFY(box->state().checkable);
        QVERIFY(!box->state().checked);
        // The change goes through the accessibility action, not a mouse event, and must reach the
        // control and the reported state alike.
        box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QVERIFY(check->Checked());
        QVERIFY(box->state().checked);

        QSignalSpy clicks(save, &TgsFadeButton::OnClick);
        QAccessible::queryAccessibleInterface(save)->actionInterface()->doAction(
            QAccessibleActionInterface::pressAction());
        QCOMPARE(clicks.count(), 1);
        // A disabled button must refuse the action too, not just the mouse: the count stays at 1.
        save->SetEnabled(false);
        QAccessible::queryAccessibleInterface(save)->actionInterface()->doAction(
            QAccessibleActionInterface::pressAction());
        QCOMPARE(clicks.count(), 1);
    }

    // Tab reaches buttons and boxes (a click leaves the focus where it was); Space or Enter
    // clicks a button, Space turns a box; disabled they do nothing.
    void buttonsAndBoxesFromTheKeyboard() {
        TgsFadeButton button;
        TgsCheckBox box;
        QCOMPARE(button.focusPolicy(), Qt::TabFocus);
        QCOMPARE(box.focusPolicy(), Qt::TabFocus);
        QSignalSpy clicks(&button, &TgsFadeButton::OnClick);
        // The keys are sent straight to the controls, which are not shown here and do not need the
        // focus.
        QTest::keyClick(&button, Qt::Key_Space);
        QTest::keyClick(&button, Qt::Key_Return);
        QTest::keyClick(&button, Qt::Key_A);
        // Three keys but two clicks: the letter A does not count.
        QCOMPARE(clicks.count(), 2);
        button.SetEnabled(false);
        QTest::keyClick(&button, Qt::Key_Space);
        QCOMPARE(clicks.count(), 2);
        QTest::keyClick(&box, Qt::Key_Space);
        QVERIFY(box.Checked());
        QTest::keyClick(&box, Qt::Key_Return);  // Enter is the window's
        QVERIFY(box.Checked());
        QTest::keyClick(&box, Qt::Key_Space);
        QVERIFY(!box.Checked());
        box.SetEnabled(false);
        QTest::keyClick(&box, Qt::Key_Space);
        QVERIFY(!box.Checked());
    }

    void layeredWindowRegionBandsAndCursors() {
        QWidget form;
        TgsLayeredWindow layered(&form);
        layered.Skin().Border().SetAll(8);
        layered.Skin().SetPicture(WindowPicture());
        form.show();
        form.resize(300, 200);
        QVERIFY(form.isWindow());
        QVERIFY(form.testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(form.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(layered.Skin().NormalImage().size(), QSize(300, 200));
        // Opaque body in, faint shadow (alpha 60) out.
        QCOMPARE(layered.InputRegion(), QRegion(6, 6, 288, 188));
        // The right band covers x = 290 to 293, the last four columns of the opaque body; from 294
        // on there is shadow.
        QVERIFY(layered.RightBand().contains(QPoint(290, 100)));
        QVERIFY(layered.RightBand().contains(QPoint(293, 100)));
        QVERIFY(!layered.RightBand().contains(QPoint(289, 100)));
        QVERIFY(!layered.RightBand().contains(QPoint(296, 100)));  // shadow
        QCOMPARE(layered.CursorAt(QPoint(291, 100)), Qt::SizeHorCursor);
        QCOMPARE(layered.CursorAt(QPoint(100, 191)), Qt::SizeVerCursor);
        // Here the right and bottom bands meet, so the cursor is diagonal and both edges are
        // reported for the resize.
        QCOMPARE(layered.CursorAt(QPoint(292, 192)), Qt::SizeFDiagCursor);
        QCOMPARE(layered.CursorAt(QPoint(100, 100)), Qt::ArrowCursor);
        QCOMPARE(layered.ResizeEdgesAt(QPoint(292, 192)), Qt::RightEdge | Qt::BottomEdge);

        // Every size change rebuilds.
        form.resize(400, 250);
        QCOMPARE(layered.Skin().NormalImage().size(), QSize(400, 250));
        // The band moves with the right edge: at a width of 400 it covers x = 391, which was
        // outside the window before.
        QVERIFY(layered.RightBand().contains(QPoint(391, 100)));

        // With resizing off, the points in the bands count as plain body: an arrow and no edges.
        layered.SetCanResize(false);
        QCOMPARE(layered.CursorAt(QPoint(391, 100)), Qt::ArrowCursor);
        QCOMPARE(layered.ResizeEdgesAt(QPoint(392, 242)), Qt::Edges());
    }

    void layeredWindowPaintsTheSkinUnderItsChildren() {
        QWidget form;
        TgsLayeredWindow layered(&form);
        layered.Skin().Border().SetAll(8);
        layered.Skin().SetPicture(WindowPicture());
        form.resize(120, 80);
        // Filled transparent so that the shadow's alpha can be read back unchanged. The widget's
        // own background is left out of the render flags, so the pixels come from what the skin
        // paints.
        QImage shot(form.size(), QImage::Format_ARGB32_Premultiplied);
        shot.fill(Qt::transparent);
        form.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
        QCOMPARE(shot.pixel(60, 40), qRgba(250, 250, 250, 255));
        QCOMPARE(qAlpha(shot.pixel(2, 2)), 60);  // the shadow is drawn, though it takes no clicks
    }

    void layeredWindowResizesByTheBandsOnly() {
        QWidget form;
        TgsLayeredWindow layered(&form);
        layered.Skin().Border().SetAll(8);
        layered.Skin().SetPicture(WindowPicture());
        form.show();
        form.resize(300, 200);
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Press, one move with the left button held, release. Both points are in the window's own
        // coordinates as they were before the drag.
        auto drag = [&](QPoint from, QPoint by) {
            QTest::mousePress(&form, Qt::LeftButton, {}, from);
            QMouseEvent move(QEvent::MouseMove, QPointF(from + by), form.mapToGlobal(QPointF(from + by)), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&form, &move);
            QTest::mouseRelease(&form, Qt::LeftButton, {}, from + by);
        };
        // The 40 pixels downwards are ignored: 300 + 30 gives a width of 330, and the height stays
        // at 200.
        drag(QPoint(291, 100), QPoint(30, 40));  // right band: width only
        QCOMPARE(form.size(), QSize(330, 200));
        // In a window 330 wide the right band has moved to x = 322. Both directions count now: 330
        // - 20 = 310 and 200 + 10 = 210.
        drag(QPoint(322, 192), QPoint(-20, 10));  // corner: both
        QCOMPARE(form.size(), QSize(310, 210));
        const QPoint before = form.pos();
        drag(QPoint(100, 100), QPoint(15, 5));  // body: moves
        QCOMPARE(form.size(), QSize(310, 210));
        QCOMPARE(form.pos(), before + QPoint(15, 5));
        layered.SetCanResize(false);
        // x = 302 lies in the band of a window 310 wide, so an unchanged size shows that the
        // setting is what stops the resize.
        drag(QPoint(302, 100), QPoint(30, 0));  // the band is body now
        QCOMPARE(form.size(), QSize(310, 210));

        // A press whose release the window never sees: moving with no button held moves nothing.
        const QPoint at = form.pos();
        QTest::mousePress(&form, Qt::LeftButton, {}, QPoint(100, 100));
        // The move carries no held button although the press was not followed by a release. If it
        // were taken as a drag, the window would shift by (40, 30).
        QMouseEvent free(QEvent::MouseMove, QPointF(140, 130), form.mapToGlobal(QPointF(140, 130)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&form, &free);
        QCOMPARE(form.pos(), at);
    }

    void layeredWindowOpaqueWithoutCompositor() {
        // No compositing manager: the window is opaque, clipped to the skin's region, and its
        // body colour (not black) shows behind the frame's half-transparent edge.
        TgsLayeredWindow::SetCompositingOverride(false);
        QWidget form;
        TgsLayeredWindow layered(&form);
        // The override is read when the layered window is made, so it is lifted straight after. It
        // is static, and left in place it would reach the windows of later code too.
        TgsLayeredWindow::SetCompositingOverride(std::nullopt);
        layered.Skin().Border().SetAll(8);
        QImage picture = WindowPicture();
        // Column 6 is the first one inside the frame's faint rim, so this edge still belongs to
        // the region the window is clipped to.
        for (int y = 6; y < 54; ++y) picture.setPixel(6, y, qRgba(100, 0, 0, 200));  // a half see-through edge
        layered.Skin().SetPicture(picture);
        form.resize(120, 80);
        form.show();
        QVERIFY(layered.Opaque());
        QVERIFY(!form.testAttribute(Qt::WA_TranslucentBackground));
        // Without see-through pixels the shadow cannot be drawn, so the window's shape is cut to
        // the region that takes clicks: 120 - 12 = 108 by 80 - 12 = 68.
        QCOMPARE(form.mask(), layered.InputRegion());
        QCOMPARE(form.mask(), QRegion(6, 6, 108, 68));
        const QImage shot = form.grab().toImage();
        QCOMPARE(shot.pixelColor(60, 40), QColor(250, 250, 250));
        const QColor edge = shot.pixelColor(6, 40);
        QCOMPARE(edge.alpha(), 255);
        // Taken as premultiplied, the edge of red 100 at alpha 200 over a body of 250 gives red
        // 100 + 250 * 55 / 255, about 154, and green about 54. Over black, green would be 0.
        QVERIFY(edge.green() > 40 && edge.red() > 150);  // blended over the body, not over black
    }
};

// The macro makes the application object before the tests run; widgets cannot be built without it.
QTEST_MAIN(TestControls)
#include "tst_controls.moc"
