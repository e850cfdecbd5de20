/*
 * Turns picture names and country codes into resource paths, decodes the images and registers the
 * bundled font. Picture and Flag return one image for a given ratio, while DensePicture and
 * DenseFlag call them up to twice and join the results into a TgsPicture. The font functions share
 * the ids and the family name held in file-level variables, so registering and unregistering undo
 * each other and can be repeated.
 */
#include "skin/gsResources.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>

#include "skin/gsPicture.h"
#include "skin/gsSkinFunctions.h"

namespace {

const char *const kFontFiles[] = {":/fonts/texgyreheros-regular.otf", ":/fonts/texgyreheros-bold.otf"};
QList<int> gFontIds;
QString gFontFamily;

}  // namespace

QString TgsResources::PicturePath(const QString &name) {
    return QStringLiteral(":/pictures/") + name + QStringLiteral(".png");
}

bool TgsResources::HasPicture(const QString &name) {
    return !name.isEmpty() && QFile::exists(PicturePath(name));
}

namespace {

// Loads the picture at `path`, or its twice-size sibling for a screen denser than 100% when
// the program has it (only the one that is drawn is decoded).
QImage LoadPicture(const QString &path, qreal devicePixelRatio) {
    // A ratio that differs from 1 only by rounding takes the plain file. If the dense sibling is
    // missing or unreadable, control falls through to the plain file as well.
    if (devicePixelRatio > 1.0 && !TgsSkinFunctions::SameRatio(devicePixelRatio, 1.0)) {
        QImage dense(TgsPicture::DensePath(path));
        if (!dense.isNull()) {
            dense.setDevicePixelRatio(2.0);
            return TgsSkinFunctions::ToPremultiplied(dense);
        }
    }
    return TgsSkinFunctions::ToPremultiplied(QImage(path));
}

}  // namespace

QImage TgsResources::Picture(const QString &name, qreal devicePixelRatio) {
    if (!HasPicture(name)) return QImage();
    return LoadPicture(PicturePath(name), devicePixelRatio);
}

QImage TgsResources::Flag(const QString &code, int size, qreal devicePixelRatio) {
    const QString upper = code.toUpper();
    // "de" gives "FLAG_DE", while "nn" gives "NN" without the prefix.
    const QString name = upper == QLatin1String("NN") ? upper : QStringLiteral("FLAG_") + upper;
    // Size 26 lives in the main folder; another size is looked up in a folder named after it, so
    // 20 gives ":/pictures/20/FLAG_DE.png".
    if (size == 26) return Picture(name, devicePixelRatio);
    const QString path = QStringLiteral(":/pictures/%1/%2.png").arg(size).arg(name);
    if (!QFile::exists(path)) return QImage();
    return LoadPicture(path, devicePixelRatio);
}

namespace {

bool DenseScreen() {
    // Without an application object the answer is false, and only plain pictures are read.
    return qGuiApp && qGuiApp->devicePixelRatio() > 1.0;
}

TgsPicture WithDenseVariant(QImage image, const QImage &dense) {
    TgsPicture picture(std::move(image));
    // A request at ratio 2 returns the plain picture when there is no dense sibling. Its ratio
    // then shows that it is no variant, and it is left out.
    if (!dense.isNull() && dense.devicePixelRatio() > 1.0) picture.AddVariant(dense);
    return picture;
}

}  // namespace

TgsPicture TgsResources::DensePicture(const QString &name) {
    return WithDenseVariant(Picture(name), DenseScreen() ? Picture(name, 2.0) : QImage());
}

TgsPicture TgsResources::DenseFlag(const QString &code, int size) {
    return WithDenseVariant(Flag(code, size), DenseScreen() ? Flag(code, size, 2.0) : QImage());
}

QFont TgsResources::PixelFont(const QString &family, int pixels, bool bold) {
    QFont f(family);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

QStringList TgsResources::PictureNames(const QString &folder) {
    QDir dir(folder.isEmpty() ? QStringLiteral(":/pictures") : QStringLiteral(":/pictures/") + folder);
    QStringList names;
    for (const QString &file : dir.entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name))
        if (!file.endsWith(QLatin1String("@2x.png"))) names << file.chopped(4);
    return names;
}

QString TgsResources::RegisterProgramFont() {
    // A remembered family means the work is done, so repeated calls add no second copy of the
    // fonts.
    if (!gFontFamily.isEmpty()) return gFontFamily;
    if (!QGuiApplication::instance()) return QString();
    for (const char *file : kFontFiles) {
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(file));
        // A face that fails to register is skipped and the next one is still tried.
        if (id < 0) continue;
        // The id is kept even if the face reports no family, so that UnregisterProgramFont can
        // remove it.
        gFontIds << id;
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (gFontFamily.isEmpty() && !families.isEmpty()) gFontFamily = families.first();
    }
    // The windows and the menu ask for "Helvetica"; let that name find the bundled face.
    if (!gFontFamily.isEmpty()) QFont::insertSubstitution(QStringLiteral("Helvetica"), gFontFamily);
    return gFontFamily;
}

void TgsResources::UnregisterProgramFont() {
    for (int id : std::as_const(gFontIds)) QFontDatabase::removeApplicationFont(id);
    gFontIds.clear();
    if (!gFontFamily.isEmpty()) QFont::removeSubstitutions(QStringLiteral("Helvetica"));
    // Clearing the family lets a later RegisterProgramFont do its work again instead of returning
    // early.
    gFontFamily.clear();
}

QString TgsResources::ProgramFontFamily() {
    return gFontFamily;
}
