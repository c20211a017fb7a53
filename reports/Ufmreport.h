#pragma once
// The examination protocol form: one tall page of fixed layout (institution head with logo, patient, visual
// characteristics per breast, focal changes, quantitative values, conclusions, the BI-EIM scale, date and
// doctor, footer) in a scroll box; descriptors are chosen from popup menus, a few fields are typed. SAVE
// writes the protocol file, PRINT prints the page, the close question guards unsaved changes.
#include "reports/bieim.h"
#include "reports/protocolfile.h"
#include "reports/protocolsave.h"
#include "settings/formconventions.h"

#include <QByteArray>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QString>
#include <optional>

class QMenu;
class QPagedPaintDevice;
class QPainter;
class QScrollArea;
class TALButton;

// A static text of the page: a single border, its colours, and the popup menu of a choice field.
class TProtocolText : public QLabel {
    Q_OBJECT
public:
    explicit TProtocolText(QWidget *parent);
    QMenu *Menu = nullptr;
    std::function<void()> OnDoubleClick;

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
};

// A typed field of the page (the Unicode edits and the weight); edPORAZH also carries a menu.
class TProtocolEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TProtocolEdit(QWidget *parent);
    QMenu *Menu = nullptr;

protected:
    void contextMenuEvent(QContextMenuEvent *e) override;
};

// Opens a field's menu at the pointer, right-aligned to it; a disabled field opens none.
void PopupFieldMenu(QWidget *field, QMenu *menu, const QPoint &globalPos);

class TfmReport : public TFormBase {
    Q_OBJECT
public:
    explicit TfmReport(QWidget *parent = nullptr);
    ~TfmReport() override;

    QScrollArea *ScrollBox = nullptr;
    QWidget *plReport = nullptr;
    QLabel *imLogo = nullptr;
    TALButton *albnBIEIM = nullptr, *albnPrint = nullptr, *albnSave = nullptr, *albnCancel = nullptr;

    // Controls of the page by name (every static text, edit and label of the page); null when none.
    QWidget *Control(const QString &name) const;
    TProtocolText *Text(const QString &name) const;
    TProtocolEdit *Edit(const QString &name) const;
    // The text of a static text or edit of the page; setting it is what the program does to a field.
    QString FieldText(const QString &name) const;
    void SetFieldText(const QString &name, const QString &text);
    // The popup menu of a Tag.
    QMenu *Menu(int tag) const;

    // Where SAVE writes: set by the protocol command (the file it opened, or the one it made the name of).
    // Empty: the name is made from stCODE in the patients base.
    QString ProtocolPath;
    // The measurement whose code names the protocol, and that code as the window was opened for it: SAVE
    // reads the code again and follows the patient when another program has changed it
    // (FollowPatientCode). No measurement: SAVE writes where ProtocolPath says.
    QString MeasurementPath, PatientCode;
    // The encoding the document is written in: "gb2312" for a new protocol, a loaded file's own.
    QString Encoding = QString::fromLatin1(kNewProtocolEncoding);

    // The logo: its JPEG bytes as they are saved, and the picture shown.
    QByteArray LogoJpeg;
    QImage Logo;
    // The LOGO text of a loaded protocol whose logo could not be shown: saved as it was read.
    QString StoredLogoText;
    // Takes a picture file as the logo (MakeLogoJpeg): a JPEG file within the logo's limits gives its own
    // bytes, a larger picture or another kind is saved as JPEG scaled down to fit. False (logo unchanged)
    // when the file is no picture within the decoding limits or cannot be read.
    bool LoadLogoFile(const QString &path);

    // The file: the page's fields as a document, and the page from a file.
    TProtocolDocument Document() const;
    // Saves the page. When another program saved the file since the window read it (or made it where the
    // window read none), the user chooses: save over it, or keep the other program's version, which the
    // page then shows (false: nothing was written).
    bool SaveProtocolXml(const QString &path);
    // Before SAVE writes: when the measurement's file holds a code of another file stem now (another
    // program's EDITING moved the patient and the protocol), SAVE writes the protocol of the new code, the
    // code field shows the new code, and the user is told once. The file EDITING moved is still the one
    // the window read (a save replaces it unasked); any other file there asks first.
    void FollowPatientCode();
    // Throws EOSError when the file cannot be read or is no protocol document. A logo that is no JPEG
    // picture within the logo's limits is left out (the fields are loaded) and told in a message.
    void LoadProtocolXml(const QString &path);
    // The file as the page last read or wrote it.
    TProtocolFileState FileState;

    // Handlers.
    void albnSaveClick();
    void albnPrintClick();
    // The scale: points, category, diagnosis, recommendation and the scheme conclusions.
    void albnBIEIMClick();
    // A menu item of the Tag with this caption was chosen.
    void mnuitLactaciyaClick(const QString &caption, int tag);
    void edADDR_Change();
    void EnableFocusFields();
    // true: every field of the colour table white (printing); false: the screen's colours.
    void SetPrintColors(bool print);
    // The question on closing with unsaved changes; false keeps the form open.
    bool FormCloseQuery();
    // Every way of closing (CLOSE, Esc, the window's close) asks FormCloseQuery first.
    void done(int result) override;

    // The manual choices of points, diagnosis and recommendation that stand until the next descriptor choice.
    std::optional<int> ManualPoints;
    std::optional<QString> ManualDiagnosis, ManualRecommendation;

    // The whole page in print colours as a picture of scale x 977 x 1371 pixels.
    QImage PageImage(int scale);
    // The page picture (twice the page's size) stretched onto target of the painter.
    void PaintPage(QPainter &painter, const QRectF &target);
    // One page on a printer or PDF writer, stretched onto its printable area. False when it cannot be painted.
    bool PrintPage(QPagedPaintDevice &device);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ShowLogoPicture(const QByteArray &jpeg, const QImage &picture);
    void ClearLogo();
    void BuildPage();
    void BuildMenus();
    void ApplyColors(bool print);
    QMap<QString, QWidget *> FControls;
    QMap<int, QMenu *> FMenus;
    bool FClosing = false;
};

extern TfmReport *fmReport;
