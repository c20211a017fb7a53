#pragma once
// Fixtures of the protocol tests: the fixture files beside the tests, file helpers and the document of the
// golden file (protocol_golden.py writes the same fixture from the file layout alone).
#include "reports/protocolfile.h"

#include <QDir>
#include <QFile>
#include <QString>

inline QString ReportsFixture(const char *name)
{
    return QDir(QStringLiteral(ZIRA_REPORTS_TEST_DIR "/data")).filePath(QString::fromLatin1(name));
}

inline QByteArray ReadBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool WriteBytesTo(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Every field "<element in lower case> <number>", with the special texts of the golden file.
inline TProtocolDocument GoldenDocument()
{
    TProtocolDocument doc;
    for (int i = 0; i < kProtocolFieldCount; ++i) {
        const QString name = QString::fromLatin1(ProtocolFields[size_t(i)].Element);
        QString v = name.toLower() + QLatin1Char(' ') + QString::number(i + 1);
        if (name == QLatin1String("FIO"))
            v = QStringLiteral("\u5f20 \u5586 \u0102");
        else if (name == QLatin1String("ADDR"))
            v = QStringLiteral("a<b>&c");
        else if (name == QLatin1String("POL") || name == QLatin1String("WES"))
            v.clear();
        else if (name == QLatin1String("RG1"))
            v = QStringLiteral("21.50%");
        doc.Values[size_t(i)] = v;
    }
    doc.LogoJpeg = ReadBytes(ReportsFixture("logo.jpg"));
    return doc;
}
