// Menus, lists and image lists on a screen at 200%: the images they compose are twice the
// logical size, carry the ratio and take the twice-size pictures pixel for pixel; positions
// and hit tests stay in logical pixels.

#include <QApplication>
#include <QPainter>
#include <QTest>

#include "skin/ImageList.h"
#include "skin/PopupMenuEx.h"
#include "skin/gsListView.h"
#include "skin/gsPicture.h"
#include "skin/gsResources.h"
#include "skin/gsSkinFunctions.h"

namespace {

TgsPicture Pic(const char *name) {
    return TgsPicture::Load(TgsResources::PicturePath(QString::fromLatin1(name)));
}

QImage Dense(const char *name) {
    return TgsResources::Picture(QString::fromLatin1(name), 2.0);
}

// Pixels of `rect` (device pixels) with the ratio left out, for comparing with plain pictures.
QImage Pixels(const QImage &image, const QRect &rect) {
    QImage part = TgsSkinFunctions::ToPremultiplied(image).copy(rect);
    part.setDevicePixelRatio(1.0);
    return part;
}

// What a picture drawn at 100% and merely enlarged would give there.
QImage Enlarged(const char *name, const QRect &rect) {
    const QImage plain = TgsResources::Picture(QString::fromLatin1(name));
    return Pixels(plain.scaled(plain.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), rect);
}

}  // namespace

class TestDenseControls : public QObject {
    Q_OBJECT
public:
    static void initMain() {
        qputenv("QT_SCALE_FACTOR", "2");
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(qFuzzyCompare(qApp->devicePixelRatio(), 2.0), "the test needs the screen at 200%");
        TPopupMenuEx::SetScreenSizeOverride(QSize(800, 600));
    }

    void imageListDrawsTheDenseVariant() {
        TImageList icons(28, 28);
        icons.Add(Pic("proxy"));
        QCOMPARE(icons.Image(0, 2.0).devicePixelRatio(), 2.0);
        QCOMPARE(icons.Image(0, 1.0).size(), QSize(28, 28));

        QImage cell(56, 56, QImage::Format_ARGB32_Premultiplied);
        cell.setDevicePixelRatio(2.0);
        cell.fill(Qt::transparent);
        {
            QPainter p(&cell);
            icons.Draw(p, 0, 0, 0);
        }
        QCOMPARE(Pixels(cell, cell.rect()), Pixels(Dense("proxy"), QRect(0, 0, 56, 56)));
    }

    void menuComposesAtTwiceTheSize() {
        QObject owner;
        TImageList icons(28, 28);
        icons.Add(Pic("proxy"));
        TPopupMenuEx menu(&owner);
        menu.SetBorderWidth(25);
        menu.SetMaxHeight(300);
        menu.SetFrameImage(Pic("WINDOW_FRAME"));
        menu.FrameBorder()->SetAll(30);
        menu.MenuItemBorder()->SetAll(2);
        menu.SetScrollBarUpImage(Pic("SCROLLBAR_BUTTON_UP"));
        menu.SetScrollBarDownImage(Pic("SCROLLBAR_BUTTON_DOWN"));
        menu.SetScrollBarElevatorImage(Pic("SCROLLBAR_ELEVATOR"));
        menu.SetScrollBarBodyImage(Pic("SCROLLBAR_BACKGROUND"));
        menu.SetMenuItemImage(Pic("MENU_ITEM"));
        menu.SetImageList(&icons);
        for (int i = 0; i < 30; ++i) {
            auto *item = new TMenuItemEx(&owner);
            item->SetCaption(QStringLiteral("Entry %1").arg(i));
            item->SetImageIndex(0);
            menu.Add(item);
        }
        menu.Show(40, 40);
        TCustomPopupForm *f = menu.PopupForm();

        // The window and everything in it are laid out in logical pixels, as at 100%.
        const QSize logical(menu.Width(), menu.Height());
        QCOMPARE(f->size(), logical);
        const QImage up = TgsResources::Picture(QStringLiteral("SCROLLBAR_BUTTON_UP"));
        const QImage down = TgsResources::Picture(QStringLiteral("SCROLLBAR_BUTTON_DOWN"));
        const QImage elevator = TgsResources::Picture(QStringLiteral("SCROLLBAR_ELEVATOR"));
        QCOMPARE(QSize(f->FScrlUpW, f->FScrlUpH), QSize(up.width() / 3, up.height()));
        QCOMPARE(f->FScrlDnY, logical.height() - 25 - down.height());
        QCOMPARE(f->FScrollerS, elevator.height());
        QCOMPARE(f->FItemsWidth, logical.width() - 2 * 25 - up.width() / 3);

        // The composed image: twice the size, the ratio with it, the frame's corner from the
        // twice-size picture (what an enlarged 100% picture would give differs).
        const QImage &out = f->FOutBitmap;
        QCOMPARE(f->Ratio(), 2.0);
        QCOMPARE(out.devicePixelRatio(), 2.0);
        QCOMPARE(out.size(), logical * 2);
        const QRect corner(0, 0, 48, 48);  // 24 x 24 logical: frame only, the items start at 25
        QCOMPARE(Pixels(out, corner), Pixels(Dense("WINDOW_FRAME"), corner));
        QVERIFY(Pixels(out, corner) != Enlarged("WINDOW_FRAME", corner));
        QCOMPARE(f->FMenuBitmap.devicePixelRatio(), 2.0);
        QCOMPARE(f->FMenuBitmap.size(), QSize(f->FItemsWidth, f->FItemsHeight) * 2);

        // Hit tests in logical pixels: the pointer over the third item marks it.
        const int y2 = 25 + 2 * (35 + menu.ItemSpace()) + 17;
        f->FormMouseMove(f->FItemX + 20, y2);
        QCOMPARE(f->FSelectedItem, 2);
        QVERIFY(menu.Items().at(2)->MouseOver());

        // A page down from the down button slides a dense strip and lands a page further.
        const int shown = f->FDisplayItemCnt;
        QVERIFY(shown > 0 && shown < 30);
        f->FormMouseDown(Qt::LeftButton, f->FScrlDnX + 8, f->FScrlDnY + 8);
        QVERIFY(f->ATimer.isActive());
        QCOMPARE(f->FMenuBitmap.devicePixelRatio(), 2.0);
        QCOMPARE(f->FMenuBitmap.width(), f->FItemsWidth * 2);
        f->ATimerTimer();
        QCOMPARE(f->FOutBitmap.size(), logical * 2);
        for (int k = 0; k < 60 && f->ATimer.isActive(); ++k) f->ATimerTimer();
        f->FormMouseUp();
        QCOMPARE(f->FTopIndex, shown);
        menu.Hide();
    }

    void listViewDrawsDenseAndHitsLogical() {
        TgsListView lv;
        lv.resize(400, 200);
        lv.ContainerSkin().Border().SetAll(8);
        lv.ContainerSkin().Margin().SetAll(4);
        Pic("listview").ApplyTo(lv.ContainerSkin());
        lv.HeaderSkin().Border().SetAll(6);
        Pic("listview-header").ApplyTo(lv.HeaderSkin());
        TScrollerSkin &s = lv.ScrollBarSkin();
        s.SetScrollBarUpImage(Pic("SCROLLBAR_BUTTON_UP"));
        s.SetScrollBarDownImage(Pic("SCROLLBAR_BUTTON_DOWN"));
        s.SetScrollBarElevatorImage(Pic("SCROLLBAR_ELEVATOR"));
        s.SetScrollBarBodyImage(Pic("SCROLLBAR_BACKGROUND"));
        lv.SetColumnCount(2);
        lv.SetColumnWidth(0, 150);
        lv.SetColumnWidth(1, 150);
        for (int i = 0; i < 40; ++i) lv.AddItem(QStringLiteral("Row %1").arg(i));

        QImage image(800, 400, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2.0);
        image.fill(Qt::transparent);
        lv.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);

        const QImage up = TgsResources::Picture(QStringLiteral("SCROLLBAR_BUTTON_UP"));
        const int headerH = TgsResources::Picture(QStringLiteral("listview-header")).height();
        QCOMPARE(lv.FScrlUpW, up.width() / 3);
        QCOMPARE(lv.FScrlUpX, 400 - 4 - up.width() / 3);
        QCOMPARE(lv.FItemsY, 4 + headerH);
        QCOMPARE(lv.FDisplayCount, (200 - 8 - headerH) / 20);
        const QRect corner(0, 0, 8, 8);  // 4 x 4 logical: the container only, the header starts at 4
        QCOMPARE(Pixels(image, corner), Pixels(Dense("listview"), corner));
        QVERIFY(Pixels(image, corner) != Enlarged("listview", corner));

        lv.DoMouseMove(lv.FItemsX + 40, lv.FItemsY + 3 * 20 + 5);
        QCOMPARE(lv.ItemIndex(), 3);

        lv.PageDown();
        QVERIFY(lv.AnimationRunning());
        QCOMPARE(lv.FBitmap.devicePixelRatio(), 2.0);
        QCOMPARE(lv.FBitmap.size(), QSize(400 - 8, 2 * lv.FDisplayCount * 20) * 2);
        for (int k = 0; k < 40 && lv.AnimationRunning(); ++k) lv.AnimationTick();
        QCOMPARE(lv.FTopItem, lv.FDisplayCount);
    }
};

QTEST_MAIN(TestDenseControls)
#include "tst_densecontrols.moc"
