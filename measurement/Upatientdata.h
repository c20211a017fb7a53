#pragma once
// TIzmerPanel: one measurement shown as a band of the main window's band list - a caption line with
// close and expand buttons, a column of tool buttons, the seven layer images side by side (the integral
// image optionally in front) and, in histogram mode, histograms and statistics under the layers.
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "measurement/bandlist.h"
#include "measurement/izmerdata.h"
#include "measurement/layerhistogram.h"
#include "measurement/layerrender.h"
#include "measurement/normcomparison.h"
#include "measurement/statisticsreadout.h"
#include "platform/regularfile.h"
#include "settings/ALControls.h"

class QMenu;
class TIzmerViewFiles;
class TPatientAttachments;
class TNormaList;
class TPatientPanels;
class TPanelsHost;

// Picture control: shows its picture at (0, 0) without stretching. Clicks pass on to the band;
// a double click is reported.
class TImageBox : public QWidget {
    Q_OBJECT
public:
    explicit TImageBox(QWidget *parent);
    const QImage &Picture() const { return Image; }
    void SetPicture(const QImage &image);
    int Tag = 0;
    // Press, move and release while the owner takes them: a press it takes (returns true) keeps the
    // mouse for this image until the release; a press it does not take passes on to the band.
    std::function<bool(TImageBox *, QMouseEvent *)> OnMouse;
signals:
    void doubleClicked(TImageBox *image);
protected:
    void paintEvent(QPaintEvent *) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
private:
    QImage Image;
    bool Taken = false;
};

// Thin frame over the whole band; draws the sides that are switched on, lets the mouse through.
class TBandBorder : public QWidget {
public:
    explicit TBandBorder(QWidget *parent);
    enum Side { Left = 1, Top = 2, Right = 4, Bottom = 8, AllSides = 15 };
    int Sides = 0;
    QColor Colour = Qt::white;
protected:
    void paintEvent(QPaintEvent *) override;
};

// Selection rectangle: Left, Top = where the drag began, Right, Bottom = the other corner (not ordered).
struct TPanelRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool operator==(const TPanelRect &) const = default;
};

// The statistics texts a band shows under its layers, as on screen.
struct TBandStatistics {
    QString Region; // the selection's extent, the same under every layer
    std::array<StatisticsTexts, 7> Own{}, Norm{};
    std::array<QString, 7> Discrepancy{};
    // Which of them the band shows (in histogram mode; the norm's and the discrepancy with the norm
    // comparison; the extent only at the large image size).
    bool RegionShown = false, OwnShown = false, NormShown = false, DiscrepancyShown = false;
};

class TIzmerPanel : public TBand {
    Q_OBJECT
public:
    // path: a measurement file, or empty (the caller fills Data, renders and arranges);
    // bandList: the band container that receives the band; derivedView: 1 for a derived view;
    // keepLargePictures false: the band keeps its 288-pixel layer pictures only while it shows them.
    TIzmerPanel(const QString &path, TBandList *bandList, uint8_t derivedView, bool keepLargePictures = true);
    ~TIzmerPanel() override;

    // Reading and writing the record (failures are shown to the user inside the call).
    void LoadFromFile(bool rawData);
    // Returns true when the file was written. A new measurement (Unconfirmed) is written as a new file
    // that never takes another's place: under the next free stamp when its own is taken
    // (SaveNewMeasurementFile); FilePath, the record's stamp and the caption follow. Without raw data, a
    // panel that read its file saves its header changes (SaveHeaderChanges); one that never read it
    // writes the whole record. A new file that got its name while its folder's flush failed is the
    // measurement's all the same (true: the panel shows it, a later save writes that file again, never a
    // second one); the user is told it may not be on the disk (text 30630 with the system's reason).
    bool SaveToFile(bool rawData);
    // Another program (a second workstation on the archive) may change the file after the panel read it.
    // Writes the header fields the panel changed since it read the file into the header as it is on disk
    // now, under the file's lock, and then shows that header. When the other program changed one of the
    // same fields, the user chooses: save over it, or keep the other program's version (the panel then
    // shows it and nothing is written). Failures are shown.
    enum class THeaderSaveOutcome { Saved, KeptOther, Failed };
    THeaderSaveOutcome SaveHeaderChanges();
    // Reads the header again when the file's size, time or identity is no longer what the panel saw last;
    // the caption follows. Returns true when the patient code changed (the caller regroups the bands).
    // A file that is gone or cannot be read leaves the panel as it is.
    bool RefreshFromFile();
    void BuildLayerImages();
    void RenderLayerImages(bool force);
    void PaintSelectionFrames();
    void ArrangeControls();
    void UpdateInfoTexts();
    void UpdateCaption();
    void UpdateStatistics(bool force);
    // Shows the comparison of the band's cells with the norm: the norm's statistics, the discrepancy under
    // each layer and the histogram pictures with both curves.
    void ShowNormComparison(const BandNormComparison &result);
    // The statistics texts as shown (for exports, prints and checks).
    TBandStatistics ShownStatistics() const;
    void ToggleView3D();

    // Event handlers.
    // The layer images' mouse in histogram mode (x, y: pixels of the image).
    void ImageMouseDown(Qt::MouseButton button, int x, int y);
    void ImageMouseMove(Qt::MouseButtons buttons, int x, int y);
    void ImageMouseUp(Qt::MouseButton button, int x, int y);
    void PanelClick();
    // The click rule that makes this panel the current one (the capture panel's whole click).
    void MakeCurrent();
    // The capture panel's close button: asks, deletes the measurement's files and has the set close it.
    void DeleteMeasurementFiles();
    void ImageDblClick(TImageBox *image);
    void CloseButtonClick();
    void ExpandButtonClick();
    void ZoomButtonClick();
    void ImageButtonClick();
    void ScrollBarScroll(int position);
    void ContrastButtonClick();
    void HighlightButtonClick();
    void ColorButtonClick();
    void ScaleButtonClick();
    void ToggleHistogramMode();
    void ToggleNormComparison();
    void View3DButtonClick();
    void AttachmentButtonClick();
    void IndexMapButtonClick();
    bool GraphicButtonPaint(TALGraphicButton *button);
    bool ButtonPaint(TALButton *button);
    bool ScrollBarPaint(TALScrollBar *bar, TALScrollbarArea part);

    // The 288-pixel picture of a layer as the band draws it (also when the band keeps only its 144-pixel ones).
    QImage LargeLayerPicture(int layer) const { return Images.LargePicture(layer, Data); }
    // A copy of the grey background of a layer histogram at the panel's size (288 x 120 or 144 x 60).
    QImage HistogramBackground() const;
    // The patient code of Data as a text.
    QString PatientCode() const;
    // Number of images side by side: 8 with the integral image, else 7.
    int ImageColumns() const { return imIntegral ? 8 : 7; }
    // The images overflow the visible strip.
    bool ImagesOverflow() const;

    // The panel's 3D view (an analysis window, opened through the set's host).
    QPointer<QWidget> View3D;
    bool Created = false;
    bool ShowImages = true;
    bool HistogramMode = false;
    bool NormComparison = false;
    bool SelectionAt144 = true;
    uint8_t DerivedView = 0;
    // The capture station's panel (the set of panels chooses it): no tool bar, histogram or info texts.
    bool Capture = false;
    double ContrastLeft = 0, ContrastRight = 1, HighlightLower = 0, HighlightUpper = 1;
    bool HighlightArea = false, ColorScale = false, InvertingScale = false, BenignChanges = false,
         SuspiciousChanges = false;
    uint8_t ColorCount = 0;
    const uint32_t *Palette = Palette16.data();
    QString DateText;
    int32_t ReportNumber = 0;
    bool Picked = false;
    QString FigureText;
    bool View3DShown = false;
    bool IndexMapShown = false;
    int32_t ImageSize = 144;
    TPanelRect Selection;
    TPanelRect StatSelection;

    TImageBox *imIntegral = nullptr;
    std::array<TImageBox *, 7> imMeasuring{};
    std::array<TImageBox *, 7> imHistogramm{};
    TALButton *albnClose = nullptr, *albnExpand = nullptr;
    TALGraphicButton *algbnAttachment = nullptr, *algbn3D = nullptr, *algbnImage = nullptr, *algbnColor = nullptr,
                 *algbnContrast = nullptr, *algbnSelect = nullptr, *algbnZoom = nullptr,
                 *algbnHistogramm = nullptr, *algbnNormaHistogramm = nullptr, *algbnScale = nullptr,
                 *algbnIN = nullptr;
    TALScrollBar *alscbrImages = nullptr;
    QWidget *plImages = nullptr, *plImagesScroll = nullptr, *plUprIzobr = nullptr;
    QLabel *lIzmerenie = nullptr, *lIntegral = nullptr;
    std::array<QLabel *, 7> lLayer{};
    TShape *shHist1 = nullptr, *shHist2 = nullptr, *shHist1Color = nullptr, *shHist2Color = nullptr;
    QLabel *lHist1 = nullptr, *lHist2 = nullptr;
    TBandBorder *Border = nullptr;
    bool Dragging = false;
    std::unique_ptr<QImage> FrameBitmap;
    QLabel *lDescription = nullptr;
    QString FilePath;
    bool Unconfirmed = false;
    // The header as the panel last read it from FilePath or wrote it there, and the file's stamp then
    // (Exists false: the panel has not read its file).
    IZMER_HEADER FileHeader{};
    TFileStamp FileStamp;
    // The norm files this panel is compared with; made by the norm selection (an analysis window).
    std::shared_ptr<TNormaList> NormList;
    int32_t BandColor = 0; // 0x00BBGGRR
    // The resampled layers (ResampledLayers, ResampledMin, ResampledMax, LayerReady), the layer keys, the
    // rendered pictures in both sizes (LayerBitmaps288 / 144, IntegralBitmap288 / 144) and the display state
    // of the last rendering (RenderedState).
    CLayerImages Images;
    std::array<LayerHistogram, 7> Histograms{};
    IZMER_DATA Data;
    bool IsCurrent = false;

    // The display values as the renderers take them.
    LayerDisplayState DisplayState() const;
    void SetDisplayState(const LayerDisplayState &state);

    // The patient's attached pictures and films and this measurement's saved 3D pictures and films.
    std::unique_ptr<TPatientAttachments> Attachments;
    std::unique_ptr<TIzmerViewFiles> ViewFiles;
    // (Re)reads both lists for the panel's file and patient code; a panel without a file has empty lists.
    void ReadAttachmentLists();
    bool HasSaved3DFiles() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Takes the header the file holds now (read or just written) with the file's stamp taken before.
    void TakeFileHeader(const IZMER_HEADER &header, const TFileStamp &stamp);
    // The main window's popup menu of the list buttons, or null.
    QMenu *AttachmentMenu() const;
    QLabel *NewLabel(QWidget *parent, const QString &name, bool centred);
    void PlaceCaptionLine();
    void PlacePickLabel();
    void ArrangeHistogramPart(bool overflow, int pitch, int histHeight);
    QLabel *MainColumnCaption(int layer) const;
    QLabel *MainIntegralCaption() const;
    bool ImageMouse(TImageBox *image, QMouseEvent *event);
    // The layer pictures of the current size with a frame over the rectangle; `clean`: without frame.
    void ShowFramedPictures(int left, int top, int right, int bottom, bool clean = false);
    void DrawLayerHistogram(int layer, int count);
    TPanelsHost *Host() const;
    // The display values changed by a command reach the histogram and 3D windows and the scale window.
    void DisplayChanged(unsigned fields);
    void OpenDerivedView(const LayerDisplayState &state);
    void UseCaptureControls();

    // The texts of one set of statistics under a layer: the band's own or (norm) the norm's.
    void SetStatisticsTexts(int layer, bool norm, const StatisticsTexts &texts);

    // The statistics under each layer: the band's own, the norm's, the selection's extent, the discrepancy.
    std::array<QLabel *, 7> lAverage{}, lRMSD{}, lMin{}, lMax{}, lCoordinate{}, lExtremum{}, lAverage1{}, lRMSD1{},
        lMin1{}, lMax1{}, lKritSogl{}, lExtremum1{};
    bool InArrange = false;
    QString NoDataText; // shown instead of the images when the record holds no reconstruction
};

// The resampling every new panel builds its layers with (the reconstruction library's; tests count calls).
extern LayerResampler PanelLayerResampler;

// Whether Ctrl is held (the keyboard's state; tests replace it).
extern std::function<bool()> PanelCtrlHeld;

// The common display values of the settings (contrast, highlight, scale, ConductivityScale as ColorCount).
LayerDisplayState CommonDisplayState();

// The caption of a measurement's band: "Patient code: <code>. " when the bands show several patients, then
// "Date: <date>. Comment: <comment>".
QString MeasurementCaption(const QString &code, int patientGroups, const QString &dateText, const QString &comment);

// The files of a measurement file's name in its folder: the file itself, the same name with ".xml" and with
// "_L1.jpg" .. "_L7.jpg" in place of its extension (the part from the name's last dot).
QStringList MeasurementFilesOf(const QString &measurementFile);

// Colour of a class-library colour value 0x00BBGGRR.
QColor BgrColor(int32_t value);
