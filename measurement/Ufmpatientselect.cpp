/*
 * Lets the user choose one or several patients from a sorted list of codes. Fill loads the codes
 * and sets the starting row, and ChosenCodes then reads the selection back from the list widget.
 * Printable keys are caught by the event filter and move the selection by type-ahead. PlaceBeside
 * stores the geometry of the main window's layout, and Place works out position and height from
 * it, again whenever the available screen area changes.
 */
#include "measurement/Ufmpatientselect.h"

#include "measurement/patientlogic.h"
#include "measurement/patientslist.h"
#include "platform/codepage.h"
#include "settings/Ucommon.h"
#include "settings/helpcontexts.h"
#include "settings/screencentre.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include <algorithm>
#include <QLabel>

TfmPatientSelect *fmPatientSelect = nullptr;

// The returned function holds the list's address, not a copy, so the list must live as long as the
// function is called. A null list and an unknown code both give no data.
TPatientLookup PatientLookupOf(const TPatientsList *list)
{
    return [list](const QString &code) -> std::optional<TPatientHintData> {
        const int i = list ? list->IndexOf(code) : -1;
        if (i < 0)
            return std::nullopt;
        const PATIENT_KEY &key = list->PatientKeys(i);
        return TPatientHintData{cp936::ToUnicode(FieldText(key.PatientName)), key.MeasurementStamp.Get(),
                                cp936::ToUnicode(FieldText(key.Comment))};
    };
}

TfmPatientSelect::TfmPatientSelect(QWidget *parent) : TFormBase(parent)
{
    setObjectName(QStringLiteral("fmPatientSelect"));
    HelpContext = HelpContexts::PatientList;
    SetClientSize(209, 242);
    RzBorder1 = new TShape(this);
    RzBorder1->setGeometry(0, 0, 209, 242);
    lSelectPatient = new QLabel(this);
    lSelectPatient->setGeometry(1, 3, 207, 16);
    lSelectPatient->setAlignment(Qt::AlignCenter);
    SetLabelColor(lSelectPatient, look::White);
    lSelectPatient->setToolTip(QString::fromUtf8("Общее количество пациентов в каталоге"));
    allstbxPatient = new TALListBox(this);
    allstbxPatient->setObjectName(QStringLiteral("allstbxPatient"));
    allstbxPatient->setGeometry(1, 21, 207, 195);
    // Items are put in sorted position as they are added, so row numbers need not match the order
    // in the TPatientsList.
    allstbxPatient->setSortingEnabled(true);
    allstbxPatient->setUniformItemSizes(true);
    allstbxPatient->installEventFilter(this);
    albnOk = new TALButton(this);
    albnOk->setObjectName(QStringLiteral("albnOk"));
    albnOk->setGeometry(8, 218, 92, 20);
    albnOk->ModalResult = mrOk;
    albnCancel = new TALButton(this);
    albnCancel->setObjectName(QStringLiteral("albnCancel"));
    albnCancel->setGeometry(109, 218, 92, 20);
    albnCancel->ModalResult = mrCancel;
    AnchorBottom(albnOk);
    AnchorBottom(albnCancel);

    ApplyFormFonts(this);
    // Starts from the font the list has after ApplyFormFonts, so this step has to follow that
    // call.
    QFont listFont = allstbxPatient->font();
    listFont.setBold(true);
    allstbxPatient->setFont(listFont);
    SetCaptions({{lSelectPatient, 300}, {albnOk, 301}, {albnCancel, 225}});
    BindDialogKeys(this, albnCancel, albnOk);
    EnableBackgroundDrag(this, {RzBorder1, lSelectPatient});
    // A double click presses OK, so it ends the dialog in the same way as the button.
    connect(allstbxPatient, &QListWidget::itemDoubleClicked, this, [this] { albnOk->click(); });
}

// May be called again with new measures: the window is placed each time, but the screen signal is
// connected only once.
void TfmPatientSelect::PlaceBeside(QWidget *main, int columnWidth, int topBarHeight)
{
    FMain = main;
    FColumnWidth = columnWidth;
    FTopBarHeight = topBarHeight;
    Place();
    if (!FWatchingArea) {
        FWatchingArea = true;
        if (QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen())
            connect(s, &QScreen::availableGeometryChanged, this, [this] { Place(); });
    }
}

// Does nothing until PlaceBeside has supplied a main window. With that window's client area at (0,
// 0) and 1080 high, a column of 200, a bar of 50 and a work area ending at 1040, the dialog goes
// to (200, 50) and gets a height of 990.
void TfmPatientSelect::Place()
{
    if (!FMain)
        return;
    const QPoint topLeft = FMain->mapToGlobal(QPoint(FColumnWidth, FTopBarHeight));
    int bottom = FMain->mapToGlobal(QPoint(0, FMain->height())).y();
    const QRect area = WorkAreaOf(this);
    if (!area.isEmpty())
        bottom = std::min(bottom, area.y() + area.height());
    move(topLeft);
    // The lower limit of 60 also covers a bottom edge that lies above the top one, where the
    // difference would be negative.
    SetClientSize(width(), std::max(bottom - topLeft.y(), 60));
}

void TfmPatientSelect::Fill(TPatientsList &list, const QString &folder, bool multiWindow)
{
    // Comes before the codes are read, so the rows are built from the list as the rescan leaves
    // it.
    RescanWhenFilesChanged(list, folder);
    FList = &list;
    allstbxPatient->clear();
    for (const QString &code : list.Strings()) {
        auto *item = new QListWidgetItem(code);
        item->setData(Qt::UserRole, code);
        allstbxPatient->addItem(item);
    }
    allstbxPatient->setSelectionMode(multiWindow ? QAbstractItemView::ExtendedSelection
                                                 : QAbstractItemView::SingleSelection);
    // The order is read back from the widget because the result is used as a row number. Codes B2
    // and A1 are shown as A1, B2, so row 0 means A1.
    QStringList sorted;
    for (int i = 0; i < allstbxPatient->count(); ++i)
        sorted << allstbxPatient->item(i)->text();
    if (!sorted.isEmpty())
        allstbxPatient->setCurrentRow(InitialPatientItem(sorted, list));
    ShowPatientHint(allstbxPatient, PatientLookupOf(FList));
}

// The constructor sets the client size before it creates the children, hence the check for both.
void TfmPatientSelect::resizeEvent(QResizeEvent *event)
{
    TFormBase::resizeEvent(event);
    if (!RzBorder1 || !allstbxPatient)
        return;
    RzBorder1->resize(width(), height());
    // The 26 pixels below the list hold the buttons: at the initial height, 242 - 21 - 26 gives
    // the 195 set in the constructor. At Place's minimum of 60 the result would be 13, so it is
    // raised to 16.
    allstbxPatient->resize(allstbxPatient->width(), std::max(16, height() - allstbxPatient->y() - 26));
}

// With multiple selection the codes come in displayed order, not in the order of clicking. In
// single mode the current row counts only if it is also selected; with nothing selected the result
// is empty.
QStringList TfmPatientSelect::ChosenCodes() const
{
    QStringList codes;
    if (allstbxPatient->selectionMode() == QAbstractItemView::ExtendedSelection) {
        for (int i = 0; i < allstbxPatient->count(); ++i)
            if (allstbxPatient->item(i)->isSelected())
                codes << allstbxPatient->item(i)->data(Qt::UserRole).toString();
    } else if (QListWidgetItem *item = allstbxPatient->currentItem(); item && item->isSelected()) {
        codes << item->data(Qt::UserRole).toString();
    }
    return codes;
}

void TfmPatientSelect::allstbxPatientKeyPress(QChar c)
{
    QStringList items;
    for (int i = 0; i < allstbxPatient->count(); ++i)
        items << allstbxPatient->item(i)->text();
    const int found = TypeAheadStep(TypeAheadPrefix(), c, items);
    // Clearing the selection alone would leave a current row, so both are reset and ChosenCodes
    // returns nothing after a failed match.
    if (found < 0) {
        allstbxPatient->clearSelection();
        allstbxPatient->setCurrentRow(-1);
        return;
    }
    // Replaces the whole earlier selection, so one typed character leaves a single row selected
    // even in multiple mode.
    allstbxPatient->setCurrentRow(found, QItemSelectionModel::ClearAndSelect);
}

// Returning true keeps the key from the list. Arrows, Enter and Ctrl combinations fail the test
// and go on as usual, while the space bar counts as printable and is typed.
bool TfmPatientSelect::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == allstbxPatient && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const QString text = key->text();
        // Printable characters feed the type-ahead; the list's own keyboard search stays out of it.
        if (text.size() == 1 && text.at(0).isPrint() && !(key->modifiers() & Qt::ControlModifier)) {
            allstbxPatientKeyPress(text.at(0));
            return true;
        }
    }
    return TFormBase::eventFilter(watched, event);
}
