// Reading protocol files: the worst files the reader still accepts (the most attributes and elements it
// allows, the largest text, the largest texts of double-byte characters in code page 936 and in an encoding
// the system's converter decodes, the largest logo of most pixels a file can hold, sequential and
// progressive, noise so that its data is as large as the file allows, a document naming an encoding not
// seen before) against a sound protocol with a small logo. Each read is the whole load: the file, its
// decoding, the XML, the fields and the logo.
// Run: build/<dir>/bench/protocol_bench [--benchmark_repetitions=5]   (prints each time and its ratio)
#include "benchsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "platform/jpegimage.h"
#include "reports/protocolfile.h"
#include "settings/oserror.h"
#include "tests/common/testjpeg.h"

namespace {

// The picture of the largest logo: noise, so that its data is as large as it can be.
QImage Noise(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB888);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y)
        random.fillRange(reinterpret_cast<quint32 *>(picture.scanLine(y)), picture.bytesPerLine() / 4);
    return picture;
}

// A progressive JPEG of the most scans the reader takes: the DC scan, then single-coefficient scans.
QByteArray ProgressiveJpeg(const QImage &picture, int quality)
{
    std::vector<jpeg_scan_info> scans{{3, {0, 1, 2, 0}, 0, 0, 0, 0}};
    for (int k = 1; int(scans.size()) < kJpegMaxScans; ++k)
        for (int c = 0; c < 3 && int(scans.size()) < kJpegMaxScans; ++c)
            scans.push_back({1, {c, 0, 0, 0}, k, k, 0, 0});
    return EncodeTestJpeg(picture, quality, [&](jpeg_compress_struct &info) {
        info.scan_info = scans.data();
        info.num_scans = int(scans.size());
    });
}

// The XML library takes no text of more bytes of UTF-8 than this in one element (its own limit, below the
// file's): the largest text a file that reads can hold. A LOGO text may fill the file.
constexpr qsizetype kLargestText = 10000000 - 1000;
constexpr qsizetype kLargestLogoText = kProtocolMaxBytes - 1000;

// The largest logo JPEG a file holds: the best quality whose base64 still fits the file.
template <class Encode>
QByteArray LargestLogo(Encode encode)
{
    for (int quality = 95;; quality -= 5) {
        const QByteArray jpeg = encode(quality);
        if (jpeg.size() / 3 * 4 + 4 < kLargestLogoText || quality <= 5)
            return jpeg;
    }
}

QByteArray Document(const QByteArray &children, const QByteArray &encoding = "gb2312")
{
    return "<?xml version=\"1.0\" encoding=\"" + encoding + "\" standalone=\"no\"?>\r\n<protocol>" + children +
           "</protocol>\r\n";
}

// Elements of the largest text of one double-byte character, repeated to fill the file.
QByteArray DoubleByteTexts(const QByteArray &character)
{
    const qsizetype perElement = kLargestText / 3 * 2; // each character three bytes of UTF-8
    QByteArray children;
    while (children.size() + perElement + 100 < kProtocolMaxBytes - 200)
        children += "<FIO>" + character.repeated(perElement / 2) + "</FIO>";
    const qsizetype rest = (kProtocolMaxBytes - 200 - children.size() - 100) / 2;
    if (rest > 0)
        children += "<FIO>" + character.repeated(rest) + "</FIO>";
    return children;
}

struct Files {
    bench::TempFolder Folder{"zira_protocol_bench_XXXXXX"};
    std::map<std::string, QString> Paths;

    void Add(const std::string &name, const QByteArray &bytes)
    {
        const QString path = QString::fromStdString(Folder.Path + "/" + name + ".xml");
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || bytes.size() > kProtocolMaxBytes) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            std::exit(1);
        }
        Paths[name] = path;
    }

    Files()
    {
        TProtocolDocument sound;
        for (int i = 0; i < kProtocolFieldCount; ++i)
            sound.Values[size_t(i)] = QStringLiteral("text of field %1").arg(i + 1);
        sound.LogoJpeg = EncodeJpeg(Noise(200, 120));
        Add("Sound", WriteProtocolXml(sound));

        const int elements = kProtocolMaxNodes - 2; // besides the root and the declaration
        QByteArray attributes;
        for (int a = 0; a < kProtocolMaxAttributes; ++a)
            attributes += " a" + QByteArray::number(a) + "=\"" + QByteArray(200, 'v') + "\"";
        QByteArray children;
        for (int i = 0; i < elements; ++i)
            children += "<FIO" + attributes + ">x</FIO>";
        Add("MostAttributes", Document(children));

        // "S" reaches a field of every "S..." element: sixteen fields per element.
        children.clear();
        for (int i = 0; i < elements; ++i)
            children += "<S>" + QByteArray(64, 's') + "</S>";
        Add("MostElements", Document(children));

        Add("LargestText", Document("<FIO>" + QByteArray(kLargestText, 'a') + "</FIO>"));
        Add("LargestGb2312Text", Document(DoubleByteTexts("\xD5\xC5")));
        Add("LargestShiftJisText", Document(DoubleByteTexts("\x88\x9F"), "Shift_JIS"));

        int width = 1;
        while (qint64(width * 2) * qint64(width * 2) <= kProtocolLogoMaxPixels)
            width *= 2;
        const QImage picture = Noise(width, int(kProtocolLogoMaxPixels / width));
        const QByteArray sequential = LargestLogo([&](int q) { return EncodeJpeg(picture, q); });
        Add("LargestLogo", Document("<LOGO>" + sequential.toBase64() + "</LOGO>"));
        const QByteArray progressive = LargestLogo([&](int q) { return ProgressiveJpeg(picture, q); });
        Add("LargestProgressiveLogo", Document("<LOGO>" + progressive.toBase64() + "</LOGO>"));
        std::printf("logo %dx%d: %.1f MB sequential, %.1f MB progressive in %d scans\n", picture.width(),
                    picture.height(), sequential.size() / 1e6, progressive.size() / 1e6, kJpegMaxScans);
    }
};

Files *TheFiles = nullptr;

// The whole load of a protocol: as the protocol form reads it. NewEncodingName: the sound protocol declaring
// an encoding of a name not seen before (which the reader refuses).
void ReadProtocol(benchmark::State &state, const std::string &name)
{
    const bool newName = name == "NewEncodingName";
    const QString path = TheFiles->Paths.at(newName ? "Sound" : name);
    static int names = 0;
    for (auto _ : state) {
        TParsedProtocol parsed;
        if (newName) {
            QByteArray bytes = ReadProtocolFile(path);
            bytes.replace("gb2312", "no-such-charset-" + QByteArray::number(++names));
            try {
                ParseProtocolXml(bytes, path);
                state.SkipWithError("a made-up encoding was read");
                break;
            } catch (const EOSError &) {
            }
            continue;
        }
        try {
            parsed = ParseProtocolXml(ReadProtocolFile(path), path);
        } catch (const EOSError &e) {
            state.SkipWithError(qPrintable(e.Text));
            break;
        }
        std::array<QString, kProtocolFieldCount> values;
        ApplyProtocolElements(parsed.Elements, values);
        QImage logo;
        for (const TProtocolElement &e : parsed.Elements)
            if (e.Name == QLatin1String("LOGO") && !DecodeJpeg(DecodeLogoText(e.Text), logo, kProtocolLogoMaxPixels))
                state.SkipWithError("the logo was refused");
        benchmark::DoNotOptimize(values);
        benchmark::DoNotOptimize(logo);
    }
}

const char *const kCases[] = {"Sound",           "MostAttributes",      "MostElements",
                              "LargestText",     "LargestGb2312Text",   "LargestShiftJisText",
                              "LargestLogo",     "LargestProgressiveLogo", "NewEncodingName"};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!bench::InitBenchmarks(argc, argv))
        return 1;
    Files files;
    TheFiles = &files;
    for (const char *name : kCases)
        benchmark::RegisterBenchmark((std::string("BM_") + name).c_str(),
                                     [name](benchmark::State &s) { ReadProtocol(s, name); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    bench::MedianTimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::string worst;
    double worstTime = -1;
    for (const char *name : kCases) {
        const auto r = reporter.RatioOf(std::string("BM_") + name, "BM_Sound");
        if (!r)
            continue;
        std::printf("%s: %.2f ms, sound protocol: %.2f ms, ratio %.1f\n", name, r->Measured, r->Base, r->Value);
        if (r->Measured > worstTime) {
            worstTime = r->Measured;
            worst = name;
        }
    }
    if (const auto r = reporter.RatioOf("BM_" + worst, "BM_Sound"))
        std::printf("worst accepted file (%s): %.2f ms, sound protocol: %.2f ms, ratio %.1f\n", worst.c_str(),
                    r->Measured, r->Base, r->Value);
    benchmark::Shutdown();
    TheFiles = nullptr;
    return 0;
}
