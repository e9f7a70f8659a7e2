#include "project.h"

#include "fingerprint.h"
#include "recordstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

const QString ProjectFormat = QStringLiteral("tamrivo-project");
constexpr int Version = 1;
// A JSON number keeps a whole number exactly only up to 2^53.
constexpr qint64 LargestExact = (qint64(1) << 53) - 1;
// Where the flash of every STM32 begins; an image linked for it is the
// usual mistake beside a resident loader.
constexpr quint32 FlashBase = 0x08000000;

const QStringList TopKeys = {"format", "version", "image", "sha256", "device", "blockSize", "skipUnchanged",
                             "firstBlockLast", "serial", "store", "station"};
const QStringList DeviceKeys = {"start", "end", "pageSize"};
const QStringList SerialKeys = {"address", "format", "pool", "first", "last", "voidOnFail"};

QString Address(quint32 value)
{
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

QString Short(const QByteArray &sha256)
{
    return QString::fromLatin1(sha256.left(12)) + QStringLiteral("...");
}

// Reads one object's keys; the first error met stays, so a caller checks
// once at the end and the message names the first key that was wrong.
class Reader
{
public:
    Reader(const QJsonObject &object, const QString &prefix, QString *error)
        : object(object), prefix(prefix), error(error) {}

    void Known(const QStringList &keys)
    {
        for (const QString &key : object.keys()) {
            if (!keys.contains(key))
                Fail(key, QStringLiteral("is not a key of a version %1 project").arg(Version));
        }
    }

    bool Has(const QString &key) const { return object.contains(key); }

    QString Text(const QString &key, bool required)
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined() && !required)
            return QString();
        if (!value.isString())
            Fail(key, value.isUndefined() ? QStringLiteral("is missing") : QStringLiteral("must be a string"));
        return value.toString();
    }

    bool Flag(const QString &key, bool fallback)
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined())
            return fallback;
        if (!value.isBool())
            Fail(key, QStringLiteral("must be true or false"));
        return value.toBool(fallback);
    }

    qint64 Whole(const QString &key, qint64 fallback, qint64 lowest, qint64 highest)
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined())
            return fallback;
        const double number = value.toDouble(-1);
        if (!value.isDouble() || number < double(lowest) || number > double(highest) || number != double(qint64(number)))
            Fail(key, QStringLiteral("must be a whole number from %1 to %2").arg(lowest).arg(highest));
        return qint64(number);
    }

    // "0x08003000": addresses are written as the datasheets write them.
    quint32 Hex(const QString &key)
    {
        const QString text = Text(key, true);
        static const QRegularExpression form(QStringLiteral("^0x[0-9a-fA-F]{1,8}$"));
        if (!form.match(text).hasMatch())
            Fail(key, QStringLiteral("must be an address in hex such as \"0x08003000\", not \"%1\"").arg(text));
        return text.mid(2).toUInt(nullptr, 16);
    }

    void Fail(const QString &key, const QString &why)
    {
        if (error->isEmpty())
            *error = QStringLiteral("\"%1%2\" %3").arg(prefix, key, why);
    }

    QJsonObject object;

private:
    QString prefix;
    QString *error;
};

// A name goes into every record and table: printable, and at most 64
// characters, as the command line takes it.
void CheckName(Reader &reader, const QString &key, const QString &name)
{
    const QVector<uint> characters = name.toUcs4();
    if (name.isEmpty() || characters.size() > 64)
        reader.Fail(key, QStringLiteral("must be 1 to 64 characters long"));
    for (const uint character : characters) {
        if (!QChar::isPrint(character))
            reader.Fail(key, QStringLiteral("holds a character that cannot be shown (U+%1)")
                                 .arg(character, 4, 16, QLatin1Char('0')));
    }
}

void ReadDevice(const QJsonValue &value, Project *project, QString *error)
{
    Reader device(value.toObject(), QStringLiteral("device."), error);
    device.Known(DeviceKeys);
    Geometry &geometry = project->geometry;
    geometry.start = device.Hex(QStringLiteral("start"));
    geometry.end = device.Hex(QStringLiteral("end"));
    geometry.pageSize = quint32(device.Whole(QStringLiteral("pageSize"), 0, 64, 4096));
    if (!device.Has(QStringLiteral("pageSize")))
        device.Fail(QStringLiteral("pageSize"), QStringLiteral("is missing"));
    else if ((geometry.pageSize & (geometry.pageSize - 1)) != 0)
        device.Fail(QStringLiteral("pageSize"), QStringLiteral("must be a power of two from 64 to 4096"));
    if (geometry.start >= geometry.end)
        device.Fail(QStringLiteral("end"), QStringLiteral("must lie above the start %1").arg(Address(geometry.start)));
    if (geometry.pageSize != 0 && geometry.start % geometry.pageSize != 0)
        device.Fail(QStringLiteral("start"), QStringLiteral("must be a whole number of %1-byte pages").arg(geometry.pageSize));
}

void ReadSerial(const QJsonValue &value, Project *project, QString *error)
{
    Reader reader(value.toObject(), QStringLiteral("serial."), error);
    reader.Known(SerialKeys);
    ProjectSerial serial;
    serial.address = reader.Hex(QStringLiteral("address"));
    const QString format = reader.Text(QStringLiteral("format"), false);
    if (!format.isEmpty() && !ParseSerialFormat(format, &serial.format))
        reader.Fail(QStringLiteral("format"), QStringLiteral("must be le32, be32, decN, le32c, be32c or decNc, not \"%1\"").arg(format));
    if (reader.Has(QStringLiteral("pool"))) {
        serial.pool = reader.Text(QStringLiteral("pool"), true);
        CheckName(reader, QStringLiteral("pool"), serial.pool);
    }
    const qint64 largest = qMin(serial.format.Largest(), LargestExact);
    if (reader.Has(QStringLiteral("first")))
        serial.first = reader.Whole(QStringLiteral("first"), 1, 0, largest);
    if (reader.Has(QStringLiteral("last")))
        serial.last = reader.Whole(QStringLiteral("last"), 0, serial.first.value_or(1), largest);
    serial.voidOnFail = reader.Flag(QStringLiteral("voidOnFail"), false);
    project->serial = serial;
}

// postgresql://user:password@host/db becomes postgresql://user@host/db;
// a project travels, a password must not.
QString WithoutPassword(const QString &store)
{
    const int scheme = store.indexOf(QLatin1String("://"));
    const int at = store.lastIndexOf(QLatin1Char('@'));
    if (store.startsWith(QLatin1String("sqlite:")) || scheme < 0 || at < scheme)
        return store;
    const int colon = store.indexOf(QLatin1Char(':'), scheme + 3);
    return colon >= 0 && colon < at ? store.left(colon) + store.mid(at) : store;
}

bool Holds(const FirmwareImage &image, quint32 address)
{
    for (const ImageSegment &segment : image.Segments()) {
        if (address >= segment.address && address <= segment.LastAddress())
            return true;
    }
    return false;
}

quint32 Word(const QByteArray &bytes, int at)
{
    return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8 | quint32(quint8(bytes[at + 2])) << 16
        | quint32(quint8(bytes[at + 3])) << 24;
}

// Every key of a version 1 project but format and version, into *loaded;
// empty when all are right, else the first that is wrong.
QString ReadKeys(const QJsonObject &object, Project *loaded)
{
    QString error;
    Reader top(object, QString(), &error);
    top.Known(TopKeys);
    loaded->image = top.Text(QStringLiteral("image"), true);
    if (error.isEmpty() && loaded->image.isEmpty())
        top.Fail(QStringLiteral("image"), QStringLiteral("must name the image file"));
    if (loaded->image.contains(QLatin1Char('\\')))
        top.Fail(QStringLiteral("image"), QStringLiteral("must use forward slashes (/), which every system reads"));
    const QString sha256 = top.Text(QStringLiteral("sha256"), true);
    if (error.isEmpty() && !IsSha256Text(sha256))
        top.Fail(QStringLiteral("sha256"), QStringLiteral("must be 64 hex digits"));
    loaded->sha256 = sha256.toLower().toLatin1();
    if (!top.object.value(QStringLiteral("device")).isObject())
        top.Fail(QStringLiteral("device"), QStringLiteral("must be an object with start, end and pageSize"));
    else
        ReadDevice(top.object.value(QStringLiteral("device")), loaded, &error);
    loaded->blockSize = int(top.Whole(QStringLiteral("blockSize"), 64, 64, 248));
    if (loaded->blockSize % 2 != 0)
        top.Fail(QStringLiteral("blockSize"), QStringLiteral("must be even"));
    loaded->skipUnchanged = top.Flag(QStringLiteral("skipUnchanged"), false);
    loaded->firstBlockLast = top.Flag(QStringLiteral("firstBlockLast"), true);
    if (top.Has(QStringLiteral("serial")) && !top.object.value(QStringLiteral("serial")).isObject())
        top.Fail(QStringLiteral("serial"), QStringLiteral("must be an object"));
    else if (top.Has(QStringLiteral("serial")))
        ReadSerial(top.object.value(QStringLiteral("serial")), loaded, &error);
    loaded->store = top.Text(QStringLiteral("store"), false);
    if (!loaded->store.isEmpty()) {
        const StoreResult<StoreAddress> address = ParseStoreAddress(loaded->store);
        if (!address.Ok())
            top.Fail(QStringLiteral("store"), QStringLiteral("is refused: %1").arg(address.error));
    }
    loaded->station = top.Text(QStringLiteral("station"), false);
    if (top.Has(QStringLiteral("station")))
        CheckName(top, QStringLiteral("station"), loaded->station);
    return error;
}

} // namespace

QString ImagePath(const Project &project)
{
    return QDir::cleanPath(QFileInfo(project.file).absoluteDir().absoluteFilePath(project.image));
}

QString LoadProject(const QString &path, Project *project)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
    QJsonParseError parsed;
    const QJsonDocument document = QJsonDocument::fromJson(file.read(1024 * 1024), &parsed);
    if (!document.isObject())
        return QStringLiteral("%1 is not a project file: %2").arg(path, parsed.error == QJsonParseError::NoError
                                                                            ? QStringLiteral("not a JSON object")
                                                                            : parsed.errorString());
    QString error;
    Reader top(document.object(), QString(), &error);
    if (top.Text(QStringLiteral("format"), true) != ProjectFormat)
        return QStringLiteral("%1 is not a project file: \"format\" must be \"%2\"").arg(path, ProjectFormat);
    const qint64 version = top.Whole(QStringLiteral("version"), -1, 1, LargestExact);
    if (!top.Has(QStringLiteral("version")) || !error.isEmpty())
        return QStringLiteral("%1: \"version\" must be a whole number from 1 up").arg(path);
    if (version > Version)
        return QStringLiteral("%1 is a version %2 project; this Tamrivo reads version %3: use a newer Tamrivo")
            .arg(path).arg(version).arg(Version);

    Project loaded;
    loaded.file = QFileInfo(path).absoluteFilePath();
    error = ReadKeys(document.object(), &loaded);
    if (!error.isEmpty())
        return QStringLiteral("%1: %2").arg(path, error);
    *project = loaded;
    return QString();
}

QString SaveProject(const QString &path, const Project &project)
{
    const QString imagePath = ImagePath(project);
    QFile image(imagePath);
    if (!image.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read the image %1: %2").arg(imagePath, image.errorString());
    const QByteArray bytes = image.readAll();
    if (bytes.size() != image.size())
        return QStringLiteral("cannot read the image %1: %2").arg(imagePath, image.errorString());
    const QString store = WithoutPassword(project.store);

    QJsonObject object;
    object.insert(QStringLiteral("format"), ProjectFormat);
    object.insert(QStringLiteral("version"), Version);
    // On another drive (Windows) no relative path exists: the absolute one stays.
    object.insert(QStringLiteral("image"), QDir::fromNativeSeparators(
                                               QFileInfo(path).absoluteDir().relativeFilePath(imagePath)));
    object.insert(QStringLiteral("sha256"), QString::fromLatin1(Sha256Hex(bytes)));
    object.insert(QStringLiteral("device"), QJsonObject{{"start", Address(project.geometry.start)},
                                                        {"end", Address(project.geometry.end)},
                                                        {"pageSize", qint64(project.geometry.pageSize)}});
    object.insert(QStringLiteral("blockSize"), project.blockSize);
    object.insert(QStringLiteral("skipUnchanged"), project.skipUnchanged);
    object.insert(QStringLiteral("firstBlockLast"), project.firstBlockLast);
    if (project.serial) {
        const ProjectSerial &serial = *project.serial;
        QJsonObject numbers{{"address", Address(serial.address)}, {"format", SerialFormatName(serial.format)},
                            {"pool", serial.pool}, {"voidOnFail", serial.voidOnFail}};
        if (serial.first)
            numbers.insert(QStringLiteral("first"), *serial.first);
        if (serial.last)
            numbers.insert(QStringLiteral("last"), *serial.last);
        object.insert(QStringLiteral("serial"), numbers);
    }
    if (!store.isEmpty())
        object.insert(QStringLiteral("store"), store);
    if (!project.station.isEmpty())
        object.insert(QStringLiteral("station"), project.station);

    // Nothing is saved that could not be opened again.
    Project check;
    const QString unreadable = ReadKeys(object, &check);
    if (!unreadable.isEmpty())
        return QStringLiteral("cannot save %1: %2").arg(path, unreadable);
    QSaveFile out(path);
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit())
        return QStringLiteral("cannot write %1: %2").arg(path, out.errorString());
    return QString();
}

QString ImageChanged(const Project &project, const QByteArray &sha256)
{
    if (sha256 == project.sha256)
        return QString();
    return QStringLiteral("%1 was changed since the project %2 was saved: its SHA-256 is %3, the project's %4")
        .arg(ImagePath(project), project.file, Short(sha256), Short(project.sha256));
}

QString GeometryMisfit(const Geometry &project, const Geometry &device)
{
    if (project.start == device.start && project.end == device.end && project.pageSize == device.pageSize)
        return QString();
    return QStringLiteral("the device reports flash from %1 to %2 in %3-byte pages; the project is for %4 to %5 in "
                          "%6-byte pages")
        .arg(Address(device.start), Address(device.end)).arg(device.pageSize)
        .arg(Address(project.start), Address(project.end)).arg(project.pageSize);
}

VectorTable ReadVectorTable(const FirmwareImage &image, const Geometry &geometry)
{
    VectorTable table;
    if (!Holds(image, geometry.start))
        return table;
    const QByteArray words = image.Bytes(geometry.start, 8, char(0xFF));
    table.stack = Word(words, 0);
    table.reset = Word(words, 4);
    const quint32 code = table.reset & ~1u;
    if (table.stack == 0xFFFFFFFF)
        table.verdict = VectorTable::StackErased;
    else if (table.stack % 4 != 0)
        table.verdict = VectorTable::StackUnaligned;
    else if (table.stack >= geometry.start && table.stack <= geometry.end)
        table.verdict = VectorTable::StackInFlash;
    else if (table.reset % 2 == 0)
        table.verdict = VectorTable::ResetEven;
    else if (code < geometry.start)
        table.verdict = VectorTable::ResetBelowStart;
    else if (!Holds(image, code))
        table.verdict = VectorTable::ResetOutside;
    // Linked for the flash base, the handler lies as far past that base as
    // its code lies past the start in this image.
    if (table.verdict == VectorTable::ResetBelowStart && code >= FlashBase
        && Holds(image, code - FlashBase + geometry.start))
        table.linkedFor = FlashBase;
    return table;
}

QString VectorTableProblem(const FirmwareImage &image, const Geometry &geometry)
{
    const VectorTable table = ReadVectorTable(image, geometry);
    const QString stack = Address(table.stack), reset = Address(table.reset);
    switch (table.verdict) {
    case VectorTable::Fine:
        return QString();
    case VectorTable::StackErased:
        return QStringLiteral("the initial stack pointer at %1 is erased flash (0xffffffff): the image holds no vector "
                              "table there").arg(Address(geometry.start));
    case VectorTable::StackUnaligned:
        return QStringLiteral("the initial stack pointer %1 is not a multiple of 4").arg(stack);
    case VectorTable::StackInFlash:
        return QStringLiteral("the initial stack pointer %1 lies in the flash (%2 to %3); a stack lies in RAM")
            .arg(stack, Address(geometry.start), Address(geometry.end));
    case VectorTable::ResetEven:
        return QStringLiteral("the reset handler %1 is even: Cortex-M code runs in Thumb state, at odd addresses").arg(reset);
    case VectorTable::ResetBelowStart:
        return QStringLiteral("the reset handler %1 lies below the start address %2: the image seems linked for %3")
            .arg(reset, Address(geometry.start),
                 table.linkedFor ? Address(*table.linkedFor) : QStringLiteral("a lower address"));
    case VectorTable::ResetOutside:
        return QStringLiteral("the reset handler %1 lies where the image programs nothing (it holds %2 to %3)")
            .arg(reset, Address(image.LowestAddress()), Address(image.HighestAddress()));
    }
    return QString();
}
