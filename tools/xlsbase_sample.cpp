// Writes a sample XLS base workbook: the built-in template with one exported measurement row, into
// <folder>/<folder name>.xls (the folder is made when missing). Other spreadsheet programs are checked
// against it. Usage: xlsbase_sample <folder>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <cstdio>

#include "export/Base.h"
#include "platform/codepage.h"
#include "settings/messagesink.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: xlsbase_sample <folder>\n");
        return 2;
    }
    // Questions are answered "go on"; messages go to standard error.
    SetMessageSink([](MessageKind kind, const QString &text) {
        if (kind != MessageKind::Question)
            std::fprintf(stderr, "message: %s\n", text.toLocal8Bit().constData());
        return 1;
    });
    const QString folder = QString::fromLocal8Bit(argv[1]);
    TXlsMeasurement m;
    IZMER_HEADER &h = m.Data.Header;
    m.Data.Clear();
    SetIzmerMagic(h);
    SetFieldText(h.PatientCode, QByteArray("123.1"));
    SetFieldText(h.PatientName, cp936::FromUnicode(QString::fromUtf8("王丽 Müller")));
    h.BirthDay = uint16_t(20);
    h.BirthMonth = 5;
    h.BirthYear = 1970;
    h.MeasurementStamp = StampFromWallClock(QDate(2026, 3, 5), QTime(9, 7));
    h.Position = 1;
    h.Side = 2;
    h.Phase1 = 1;
    h.Phase1Days = 7;
    h.Frequency = 50;
    h.Current = 80;
    for (int l = 0; l < kLayerCount; ++l)
        for (int r = 0; r < kLayerSide; ++r)
            for (int c = 0; c < kLayerSide; ++c)
                m.Data.LayerImages[l][r][c] = 0.37f;
    m.FilePath = QDir(folder).filePath(QStringLiteral("measurement.tdb"));
    m.NormComparisonOn = true;
    m.Selection = {0, 0, 144, 144};
    for (size_t k = 0; k < 7; ++k)
        m.DiscrepancyLabels[k] = QStringLiteral("Dist. discr.=12.34%");
    CXLSBaseFile xls;
    xls.Locale = QLocale::c();
    xls.PanelSource = [&](int) { return std::optional<TXlsMeasurement>(m); };
    QDir().mkpath(folder);
    ExportToXlsBase(xls, folder, 0);
    const QString path = XlsBaseWorkbookPath(folder);
    if (!QFileInfo::exists(path))
        return 1;
    std::printf("%s\n", QFile::encodeName(path).constData());
    return 0;
}
