/*
 * Saves a component by writing its properties to a memory stream, compressing that and replacing
 * the file; loading runs the same steps backwards. Each derived class supplies its property table
 * through ClassInfo, and the code here handles the framing around it. Compression, decompression
 * and file failures reach the caller as EStoreError.
 */
#include "core/ExtendedClasses.h"

#include <zlib.h>

#include <QFile>
#include <QFileInfo>

#include "core/Decompress.h"
#include "platform/FileUtils.h"

std::string CompressStore(std::string_view stream) {
    // The worst-case size for this input, so compress2 has room even for data that does not
    // shrink. The call then sets size to the bytes really used, and the string is cut to that.
    uLongf size = compressBound(static_cast<uLong>(stream.size()));
    std::string out(size, '\0');
    const int rc = compress2(reinterpret_cast<Bytef *>(out.data()), &size,
                             reinterpret_cast<const Bytef *>(stream.data()), static_cast<uLong>(stream.size()), 9);
    if (rc != Z_OK) throw EStoreError("compression failed (zlib error " + std::to_string(rc) + ")");
    out.resize(size);
    return out;
}

namespace {

// Turns the decompressor's exception into the store's own type, keeping the message, so callers
// handle one kind of error.
TInflated Inflate(std::string_view file) {
    try {
        return InflateZlib(file, kMaxStoreStream);
    } catch (const EDecompressError &e) {
        throw EStoreError(e.what());
    }
}

}  // namespace

std::string DecompressStore(std::string_view file) {
    // Copies the bytes, because the view points into a block that is freed when this statement
    // ends.
    return std::string(Inflate(file).View());
}

// The name has no entry here: it travels in the stream header, ahead of the properties.
std::vector<TPropInfo> TSaveLoadComponent::BaseProperties() {
    return {props::Integer<TSaveLoadComponent, &TSaveLoadComponent::Tag, &TSaveLoadComponent::SetTag>("Tag", true)};
}

// The order written here is a contract with LoadFromStream: signature, class name, instance name,
// properties, then the closing tags.
std::string TSaveLoadComponent::SaveToStream() const {
    const TClassInfo &info = ClassInfo();
    TPropertyWriter w;
    w.Data().reserve(4096);
    w.WriteSignature();
    w.WriteShortName(info.ClassName);
    w.WriteShortName(FName.toUtf8().toStdString());
    w.WriteProperties(info, this, std::string());
    w.WriteTag(TValueType::vaNull);  // end of properties
    w.WriteTag(TValueType::vaNull);  // end of children
    return std::move(w.Data());
}

// Values are set while reading, so a fault halfway leaves the earlier ones, including the name,
// changed.
void TSaveLoadComponent::LoadFromStream(std::string_view stream) {
    TPropertyReader r(stream);
    r.ReadSignature();
    r.ReadShortName();  // the class name: the instance decides what it is
    const std::string_view name = r.ReadShortName();
    SetName(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    r.ReadProperties(ClassInfo(), this);
    if (r.ReadTag() != TValueType::vaNull) r.Fail("child components are not supported");
}

void TSaveLoadComponent::SaveToFile(const QString &FileName) {
    // Compression finishes before the file is touched, so a failure in it leaves the old file
    // alone.
    const std::string data = CompressStore(SaveToStream());
    std::string error;
    if (!platform::WriteFileAtomically(FileName.toStdString(), data, &error))
        throw EStoreError("cannot write \"" + FileName.toStdString() + "\": " + error);
}

void TSaveLoadComponent::LoadFromFile(const QString &FileName) {
    if (!QFile::exists(FileName)) return;
    // A stream within the limit never compresses to more than the limit.
    if (QFileInfo(FileName).size() > static_cast<qint64>(kMaxStoreStream))
        throw EStoreError("\"" + FileName.toStdString() + "\" is too large for a settings file");
    std::string file, error;
    if (!platform::ReadWholeFile(FileName.toStdString(), file, &error))
        throw EStoreError("cannot read \"" + FileName.toStdString() + "\": " + error);
    // Must outlive the next call, which parses a view into this block.
    const TInflated stream = Inflate(file);
    LoadFromStream(stream.View());
}
