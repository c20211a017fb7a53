/*
 * Builds the start window, a borderless black panel of fixed size on which the product picture,
 * the blinking lamp, the labels and three buttons are stacked as child widgets. The constructor
 * does all the setup, including language, captions and version, and starts the lamp timer. Both
 * mode buttons lead to one handler that stores the mode, reads the settings, creates the main
 * window and then hides this one. Exit and Esc go through close(), whose event handler stops the
 * timer and emits ProgramEnd. The global fmSplash points at the first instance for as long as it
 * exists.
 */
#include "workstation/Ufmsplash.h"

#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/formconventions.h"
#include "settings/longwork.h"
#include "settings/messagesink.h"
#include "settings/oserror.h"
#include "settings/windowlisting.h"
#include "workstation/Ufmmain.h"
#include "settings/commandbutton.h"
#include "workstation/mainlogic.h"
#include "workstation/settingsbridge.h"
#include "settings/splashart.h"
#include "platform/version.h"
#include "measurement/patientslist.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>

TfmSplash *fmSplash = nullptr;

namespace {
constexpr int kReadingBaseText = 30690;
}


TfmSplash::TfmSplash(QWidget *owner) : QWidget(owner, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("fmSplash"));
    // The program's window in the taskbar whenever the main window is not up.
    setProperty(InTaskbarProperty, true);
    setFixedSize(SplashWidth, SplashHeight);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);

    // Each picture label starts hidden, so whoever creates one decides when it appears. The labels
    // are children of this window and are deleted with it.
    auto picture = [this](const char *name, const QImage &img, const QRect &place) {
        auto *l = new QLabel(this);
        l->setObjectName(QLatin1String(name));
        l->setGeometry(place);
        l->setPixmap(QPixmap::fromImage(img));
        l->hide();
        return l;
    };
    imRus = picture("imRus", RenderProductPicture(true, true), rect());
    imEng = picture("imEng", RenderProductPicture(false, true), rect());

    // The white one-pixel frame round the whole window.
    RzBorder1 = new TShape(this);
    RzBorder1->setObjectName(QStringLiteral("RzBorder1"));
    RzBorder1->setGeometry(0, 0, SplashWidth, SplashHeight);
    // The frame shape covers the whole window and lies above the pictures, so mouse events must
    // pass through it to what is beneath.
    RzBorder1->setAttribute(Qt::WA_TransparentForMouseEvents);

    lSelectMode = new QLabel(this);
    lSelectMode->setObjectName(QStringLiteral("lSelectMode"));
    lSelectMode->setGeometry(18, 464, 166, 16);

    imOff = picture("imOff", RenderLampCutOut(), LampCutOutRect);
    imOff->show();

    lVersion = new QLabel(QStringLiteral("Версия"), this);
    lVersion->setObjectName(QStringLiteral("lVersion"));
    // Wide enough for the label's text, keeping its right edge at 678.
    lVersion->setGeometry(678 - 200, 518, 200, 19);
    lVersion->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto button = [this](const char *name, int top) {
        auto *b = new TCommandButton(this);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(17, top, 168, 24);
        return b;
    };
    // The tops are 24 apart, the same as the button height, so the three buttons stand directly
    // under each other from 486 to 558.
    albnSkrinning = button("albnSkrinning", 486);
    albnDiagnostika = button("albnDiagnostika", 510);
    albnExit = button("albnExit", 534);
    setTabOrder(albnSkrinning, albnDiagnostika);
    setTabOrder(albnDiagnostika, albnExit);

    // 1. Fonts of buttons and labels.
    ApplyFormFonts(this);
    for (QLabel *l : {lSelectMode, lVersion}) {
        QPalette lp = l->palette();
        lp.setColor(QPalette::WindowText, Qt::white);
        l->setPalette(lp);
    }
    // 2. The product picture: Russian lettering only when the settings ask for it.
    const bool russian = ProgramSettings && ProgramSettings->RussianHelp;
    (russian ? imRus : imEng)->show();
    // The product pictures fill the whole window, so anything below them in the stacking order
    // would be hidden. The labels are raised after the lamp cut-out and therefore end up above it.
    imOff->raise();
    lVersion->raise();
    lSelectMode->raise();
    // 3. Captions.
    lSelectMode->setText(LoadText(3000));
    albnSkrinning->SetCaption(LoadText(3002));
    albnDiagnostika->SetCaption(LoadText(3001));
    albnExit->SetCaption(LoadText(3003));
    // 5. Version of the program.
    // Without version information the label keeps its design caption.
    if (const auto version = ProgramFileVersion())
        lVersion->setText(SplashVersionLabel(*version, [](int id) { return LoadText(id); }));

    // The two mode buttons share one handler, which tells them apart by the pointer passed here.
    albnSkrinning->OnClick = [this] { albnSkrinningClick(albnSkrinning); };
    albnDiagnostika->OnClick = [this] { albnSkrinningClick(albnDiagnostika); };
    albnExit->OnClick = [this] { albnExitClick(); };

    Timer1 = new QTimer(this);
    // Each tick flips the lamp once, so a full on and off cycle takes two seconds.
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TfmSplash::Timer1Timer);
    Timer1->start();

    // The borderless window moves with the mouse from the pictures, the border and the labels.
    EnableBackgroundDrag(this, {imRus, imEng, imOff, RzBorder1, lSelectMode, lVersion});

    if (const QScreen *s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
    // A further instance does not take over the global pointer, and the destructor clears it only
    // for the instance it names.
    if (!fmSplash)
        fmSplash = this;
}

TfmSplash::~TfmSplash()
{
    if (fmSplash == this)
        fmSplash = nullptr;
}

void TfmSplash::albnSkrinningClick(QObject *sender)
{
    try {
        // The mode is in place before the settings are read and the main window is built. Any
        // sender other than albnSkrinning turns screening off.
        ProgramSettings->ScreeningMode = sender == albnSkrinning;
        ReadSettingsFile();
        {
            // The main window reads the patients base as it is made: a long reading shows on this window how
            // many of the base's files have been read.
            TLongWork work(this, kReadingBaseText);
            // The callback holds a reference to work, so progress must be declared after it: it is
            // then destroyed first. The inner block ends both before this window is hidden.
            const TScanProgress progress([&work](qsizetype done, qsizetype total) { work.Step(done, total); });
            fmMain = new TfmMain();
            CreateParametersInfoWindow();
        }
        // Reached only when both windows were created. An exception skips this line, so the start
        // window stays visible and a mode can be chosen again. hide() does not go through
        // closeEvent, so ProgramEnd is not emitted here.
        hide();
        fmMain->ShowMaximized();
    } catch (const EOSError &e) {
        // The stack has been unwound by now, so the progress display is gone before the message is
        // delivered.
        DeliverMessage(MessageKind::Message, e.Text);
    } catch (const std::exception &e) {
        DeliverMessage(MessageKind::Message, QString::fromLocal8Bit(e.what()));
    }
}

void TfmSplash::albnExitClick()
{
    close();
}

void TfmSplash::Timer1Timer()
{
    // isVisible() is also false while the window itself is hidden. The timer keeps running then,
    // and each tick just marks the cut-out as shown.
    imOff->setVisible(!imOff->isVisible());
}

void TfmSplash::keyPressEvent(QKeyEvent *event)
{
    // Esc is consumed here; other keys keep the default handling.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TfmSplash::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    update();
}

void TfmSplash::closeEvent(QCloseEvent *event)
{
    // The timer is stopped before ProgramEnd goes out, so the lamp no longer blinks while
    // receivers of the signal shut things down.
    Timer1->stop();
    event->accept();
    emit ProgramEnd();
}
