// Runs the program's copies and exports onto a folder of a removable medium (a FAT stick) and checks what
// arrives there: a measurement copy with its patient's card and attachment list, an image copied twice
// (the second over the first) and packed into a zip, and the XLS base workbook's creation and two appends. Every copied file
// must be byte-equal to its source and read back with the program's own readers. Prints the workbook's
// path for other spreadsheet programs to read.
// Usage: removable_media_check <local work folder> <folder on the medium>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QImage>
#include <cstdio>
#include <memory>

#include "export/Base.h"
#include "export/copying.h"
#include "measurement/measurementfile.h"
#include "platform/codepage.h"
#include "platform/filecopy.h"
#include "platform/jpegimage.h"
#include "platform/oserror.h"
#include "platform/xls.h"
#include "platform/zipwriter.h"
#include "settings/messagesink.h"
#include "workstation/patientcard.h"

namespace {
int Failures = 0;

void Fail(const QString &what)
{
    std::fprintf(stderr, "FAILED: %s\n", what.toLocal8Bit().constData());
    ++Failures;
}

QByteArray Bytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void SameBytes(const QString &source, const QString &copy)
{
    const QByteArray a = Bytes(source), b = Bytes(copy);
    if (a.isEmpty() || a != b)
        Fail(QStringLiteral("%1 differs from %2").arg(copy, source));
}

std::unique_ptr<IZMER_DATA> Record(uint32_t stamp)
{
    auto data = std::make_unique<IZMER_DATA>();
    data->Clear();
    IZMER_HEADER &h = data->Header;
    SetIzmerMagic(h);
    SetFieldText(h.PatientCode, QByteArray("123.1"));
    SetFieldText(h.PatientName, cp936::FromUnicode(QString::fromUtf8("王丽")));
    h.BirthDay = uint16_t(20);
    h.BirthMonth = 5;
    h.BirthYear = 1970;
    h.MeasurementStamp = stamp;
    h.Position = 1;
    h.Side = 2;
    h.Frequency = 50;
    h.Current = 80;
    h.DataPresent = 1;
    for (int l = 0; l < kLayerCount; ++l)
        for (int r = 0; r < kLayerSide; ++r)
            for (int c = 0; c < kLayerSide; ++c)
                data->LayerImages[l][r][c] = 0.25f + 0.01f * float(l);
    return data;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: removable_media_check <local work folder> <folder on the medium>\n");
        return 2;
    }
    // Questions are answered "go on"; a message is a failure of the step.
    SetMessageSink([](MessageKind kind, const QString &text) {
        if (kind != MessageKind::Question)
            Fail(QStringLiteral("message: ") + text);
        return 1;
    });
    const QString work = QString::fromLocal8Bit(argv[1]), medium = QString::fromLocal8Bit(argv[2]);
    const QString base = work + QStringLiteral("/base");
    QDir().mkpath(base);
    try {
        // A patients base: a measurement, the patient's card and attachment list.
        const uint32_t stamp = StampFromWallClock(QDate(2026, 3, 5), QTime(9, 7));
        const QString measurement = base + QLatin1Char('/') + MeasurementFileName(stamp);
        WriteMeasurementFile(measurement, *Record(stamp), nullptr, nullptr);
        TPatientCard card = DefaultPatientCard();
        SavePatientCard(base + QStringLiteral("/123.crd"), card);
        QFile list(base + QStringLiteral("/123.prt"));
        if (!list.open(QIODevice::WriteOnly) || list.write("[Attachment]\r\nUltrasound_Image_1=a.jpg\r\n") < 0)
            Fail(QStringLiteral("cannot write the local attachment list"));
        list.close();

        // 1. The measurement copy with card and list.
        const QString copies = medium + QStringLiteral("/Copy");
        TMeasurementCopier copier(copies, base, true);
        if (!copier.Copy(measurement, QStringLiteral("123.1")))
            Fail(QStringLiteral("the measurement copy failed"));
        if (!copier.Finish(false))
            Fail(QStringLiteral("the measurement copy could not be finished"));
        SameBytes(measurement, copies + QLatin1Char('/') + MeasurementFileName(stamp));
        SameBytes(base + QStringLiteral("/123.crd"), copies + QStringLiteral("/123.crd"));
        SameBytes(base + QStringLiteral("/123.prt"), copies + QStringLiteral("/123.prt"));
        auto back = std::make_unique<IZMER_DATA>();
        ReadMeasurementFile(copies + QLatin1Char('/') + MeasurementFileName(stamp), *back, nullptr);
        if (FieldText(back->Header.PatientCode) != "123.1")
            Fail(QStringLiteral("the copied measurement reads back wrong"));
        const TCardLoad cardBack = LoadPatientCard(copies + QStringLiteral("/123.crd"));
        if (!cardBack.Exists || cardBack.Unreadable || !(cardBack.Card == card))
            Fail(QStringLiteral("the copied card reads back wrong"));

        // 2. An image copy, twice: the second replaces the first.
        QImage image(96, 64, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgb(x * 2, y * 3, 128));
        const QString jpeg = work + QStringLiteral("/layer.jpg");
        QFile jf(jpeg);
        const QByteArray encoded = EncodeJpeg(image);
        if (!jf.open(QIODevice::WriteOnly) || jf.write(encoded) != encoded.size())
            Fail(QStringLiteral("cannot write the local image"));
        jf.close();
        QDir().mkpath(medium + QStringLiteral("/Images"));
        const QString imageCopy = medium + QStringLiteral("/Images/layer.jpg");
        CopyFileReplacing(jpeg, imageCopy);
        CopyFileReplacing(jpeg, imageCopy);
        SameBytes(jpeg, imageCopy);
        QImage decoded;
        if (!DecodeJpeg(Bytes(imageCopy), decoded) || decoded.size() != image.size())
            Fail(QStringLiteral("the copied image does not decode"));
        // The image packed for mailing, written onto the medium.
        QString zipError;
        const QString zip = medium + QStringLiteral("/Images/layer.zip");
        if (!WriteZipArchive(zip, {jpeg}, &zipError))
            Fail(QStringLiteral("the zip archive: ") + zipError);
        else if (!Bytes(zip).startsWith("PK"))
            Fail(QStringLiteral("the zip archive is no zip"));

        // 3. The workbook: created by the first export, appended by two more.
        CXLSBaseFile xls;
        xls.Locale = QLocale::c();
        int day = 0;
        xls.PanelSource = [&](int) {
            TXlsMeasurement m;
            const uint32_t s = StampFromWallClock(QDate(2026, 3, 5 + day), QTime(9, 7));
            m.Data = *Record(s);
            m.FilePath = base + QLatin1Char('/') + MeasurementFileName(s);
            m.NormComparisonOn = true;
            m.ImageSize = 144;
            m.Selection = {0, 0, 144, 144};
            return std::optional<TXlsMeasurement>(m);
        };
        const QString folder = medium + QStringLiteral("/Cyst");
        for (day = 0; day < 3; ++day)
            ExportToXlsBase(xls, folder, 0);
        const QString path = XlsBaseWorkbookPath(folder);
        const CXlsWorkbook wb = CXlsWorkbook::FromBytes(Bytes(path));
        for (int row = XlsFirstDataRow; row < XlsFirstDataRow + 3; ++row)
            if (wb.GetAsString(1, row) != QStringLiteral("123.1"))
                Fail(QStringLiteral("the workbook's row %1 is missing").arg(row + 1));
        if (!wb.GetAsString(1, XlsFirstDataRow + 3).isEmpty())
            Fail(QStringLiteral("the workbook has a row too many"));
        // Nothing left beside the files: no temporary file of a save.
        for (const QString &dir : {copies, medium + QStringLiteral("/Images"), folder}) {
            const QStringList hidden = QDir(dir).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden);
            if (!hidden.isEmpty())
                Fail(QStringLiteral("left behind in %1: %2").arg(dir, hidden.join(QLatin1Char(' '))));
        }
        std::printf("%s\n", QFile::encodeName(path).constData());
    } catch (const EOSError &e) {
        Fail(e.Text);
    } catch (const std::exception &e) {
        Fail(QString::fromLocal8Bit(e.what()));
    }
    return Failures == 0 ? 0 : 1;
}
