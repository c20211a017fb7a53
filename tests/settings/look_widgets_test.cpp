// The owner-drawn controls with their hooks, and the form conventions every form uses.
#include <gtest/gtest.h>

#include <unistd.h>

#include "settings/ALControls.h"
#include "settings/Ufmerrormessage.h"
#include "settings/formconventions.h"
#include "settings/guard.h"
#include "settings/oserror.h"
#include "tests/common/scriptedmessages.h"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QLocale>
#include <QProcess>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>
#include <thread>

using namespace look;

namespace {
// Delivers an event that carries nothing but its type. sendEvent runs the widget's handlers before
// it returns, so a test can check the result on the next line without running the event loop.
void Send(QWidget *w, QEvent::Type type)
{
    QEvent e(type);
    QApplication::sendEvent(w, &e);
}
// Calls the focus handlers directly, without moving the real keyboard focus, so it also works on
// widgets that are not shown or whose window is not active.
void Focus(QWidget *w, bool in)
{
    QFocusEvent e(in ? QEvent::FocusIn : QEvent::FocusOut);
    QApplication::sendEvent(w, &e);
}
} // namespace

// PaintALButton returns true when the colours already fit the button's state. When it has to
// change them it returns false, and the call after that returns true again.
TEST(LookWidgets, ButtonHookSkipsOnePaintOnAChangeAndFollowsTheState)
{
    TFormBase form;
    auto *b = new TALButton(&form);
    b->setGeometry(0, 0, 100, 24);
    form.show();
    EXPECT_TRUE(PaintALButton(b)); // idle colours are the initial ones
    EXPECT_EQ(b->FontColor, Grey);

    Send(b, QEvent::Enter);
    EXPECT_FALSE(PaintALButton(b)); // a colour changed
    EXPECT_EQ(b->BorderColor, White);
    EXPECT_EQ(b->FontColor, White);
    EXPECT_TRUE(PaintALButton(b)); // the next paint shows them

    b->setEnabled(false);
    b->grab(); // painting applies the hook
    EXPECT_EQ(b->Color, Black);
    EXPECT_EQ(b->FontColor, DarkGrey);

    // The painted pixels follow the colours.
    b->setEnabled(true);
    // The Enter sent above still counts as the mouse being over the button, so it is taken back
    // before the checked look is measured.
    Send(b, QEvent::Leave);
    b->setCheckable(true);
    b->setChecked(true);
    const QImage img = b->grab().toImage();
    // The mask drops the alpha byte, since QImage::pixel gives 0xAARRGGBB and the colour constants
    // have 24 bits. On this 100 x 24 button (50, 3) lies on the face near the top and (0, 12) on
    // the left border.
    EXPECT_EQ(img.pixel(50, 3) & 0xFFFFFF, Grey);
    EXPECT_EQ(img.pixel(0, 12) & 0xFFFFFF, Silver);
}

TEST(LookWidgets, GraphicButtonPicksItsGlyph)
{
    // With Tag 10 the button uses the pictures 10 (mouse over), 11 (disabled) and 12 (checked), so
    // the vector needs 13 entries for the highest index to exist.
    std::vector<QPixmap> glyphs(13, QPixmap(8, 8));
    TALGraphicButton b;
    // The button holds a pointer to the vector. Declared before the button, the vector is
    // destroyed after it.
    b.Glyphs = &glyphs;
    b.Tag = 10;
    b.setCheckable(true);
    b.setChecked(true);
    b.grab();
    EXPECT_EQ(b.GlyphIndex, 12);
    // The button is still checked here: the mouse over it wins over the checked state, 10 + 0
    // instead of 10 + 2.
    Send(&b, QEvent::Enter);
    b.grab();
    EXPECT_EQ(b.GlyphIndex, 10);
    // No Leave was sent and the check is still set, so this shows that the disabled state wins
    // over both, 10 + 1.
    b.setEnabled(false);
    b.grab();
    EXPECT_EQ(b.GlyphIndex, 11);
}

TEST(LookWidgets, EditHookColoursItsCaptionLabel)
{
    QWidget form;
    auto *caption = new QLabel(QStringLiteral("Code"), &form);
    auto *e = new TALEdit(&form);
    e->CaptionLabel = caption;
    PaintALEdit(e);
    EXPECT_EQ(e->Color, Silver);
    EXPECT_EQ(caption->palette().color(QPalette::WindowText).rgb() & 0xFFFFFF, Grey);
    Send(e, QEvent::Enter);
    // False reports that the colours changed in this very call; the edit's palette and the
    // caption's already hold the new ones, as the next checks show.
    EXPECT_FALSE(PaintALEdit(e));
    EXPECT_EQ(e->palette().color(QPalette::Base).rgb() & 0xFFFFFF, Black);
    EXPECT_EQ(caption->palette().color(QPalette::WindowText).rgb() & 0xFFFFFF, White);
    e->setReadOnly(true); // read-only wins over the mouse
    PaintALEdit(e);
    EXPECT_EQ(e->Color, Grey);
}

// Finds the arrow through the style, holds it down with a press that is not released yet, and
// compares the colours of the parts during and after the hold. Just the track on the side of the
// held arrow changes; the one above keeps its colour.
TEST(LookWidgets, HeldDownArrowOfAMemoScrollBarDarkensTheTrackBelow)
{
    TFormBase form;
    auto *memo = new TALMemo(&form);
    memo->setGeometry(0, 0, 200, 80);
    QString text;
    // Sixty lines are far more than 80 pixels of height can show, so the memo has something to
    // scroll and its bar appears.
    for (int i = 0; i < 60; ++i)
        text += QStringLiteral("line %1\n").arg(i);
    memo->setPlainText(text);
    form.resize(200, 80);
    form.show();
    QCoreApplication::processEvents();
    TALScrollBar *bar = memo->ScrollBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->isVisible());
    QStyleOptionSlider opt;
    // initFrom fills just the general fields such as the rectangle and the state. The range,
    // position and page step have to be copied by hand, because the style works out the parts of
    // the bar from them.
    opt.initFrom(bar);
    opt.orientation = Qt::Vertical;
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.pageStep = bar->pageStep();
    const QRect down = bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarAddLine, bar);
    ASSERT_FALSE(down.isEmpty());
    // HeldPart is set by the press itself, while the part colours are read after a grab, which
    // makes the bar paint.
    QTest::mousePress(bar, Qt::LeftButton, {}, down.center());
    EXPECT_EQ(bar->HeldPart, TALScrollbarArea::saBtnArrowDown);
    bar->grab();
    EXPECT_EQ(bar->PartColor[int(TALScrollbarArea::saBtnArrowDown)], White);
    EXPECT_EQ(bar->PartColor[int(TALScrollbarArea::saTrackDown)], Grey);
    EXPECT_EQ(bar->PartBorderColor[int(TALScrollbarArea::saTrackDown)], LightGrey);
    EXPECT_EQ(bar->PartColor[int(TALScrollbarArea::saTrackUp)], Silver);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, down.center());
    bar->grab();
    EXPECT_EQ(bar->PartColor[int(TALScrollbarArea::saTrackDown)], Silver);
}

// Tag holds two independent bits, one for the focus and one for the mouse. The frame shows while
// at least one of them is set and the control is enabled.
TEST(LookWidgets, UnicodeEditTagBitsFollowFocusAndMouse)
{
    QWidget form;
    auto *caption = new QLabel(&form);
    auto *edit = new TTntEdit(&form);
    edit->CaptionLabel = caption;
    // Gives the edit its resting look once by hand; after this the events sent below bring the
    // look up to date themselves.
    HighlightEdit(edit);
    EXPECT_EQ(edit->Tag, 0);
    EXPECT_FALSE(edit->FrameVisible);
    EXPECT_EQ(edit->palette().color(QPalette::Base).rgb() & 0xFFFFFF, Silver);

    Focus(edit, true);
    EXPECT_EQ(edit->Tag, TagFocused);
    EXPECT_TRUE(edit->FrameVisible);
    EXPECT_EQ(edit->palette().color(QPalette::Base).rgb() & 0xFFFFFF, Black);
    EXPECT_EQ(caption->palette().color(QPalette::WindowText).rgb() & 0xFFFFFF, White);
    Send(edit, QEvent::Enter);
    EXPECT_EQ(edit->Tag, TagFocused | TagMouseOver);
    // Losing the focus clears just its own bit. The mouse bit remains, so the frame stays until
    // the Leave below.
    Focus(edit, false);
    EXPECT_EQ(edit->Tag, TagMouseOver);
    EXPECT_TRUE(edit->FrameVisible);
    Send(edit, QEvent::Leave);
    EXPECT_EQ(edit->Tag, 0);
    EXPECT_FALSE(edit->FrameVisible);
    EXPECT_EQ(caption->palette().color(QPalette::WindowText).rgb() & 0xFFFFFF, Grey);

    TTntMemo memo;
    memo.setEnabled(false);
    EXPECT_EQ(memo.palette().color(QPalette::Base).rgb() & 0xFFFFFF, Grey);
    // A disabled widget cannot take the real focus, so the event is sent by hand: the bit is
    // recorded all the same, but the frame stays off.
    Focus(&memo, true);
    EXPECT_EQ(memo.Tag, TagFocused);
    EXPECT_FALSE(memo.FrameVisible); // disabled: no frame whatever the Tag
}

TEST(FormConventions, ChineseCaptionRendersWithCjkGlyphs)
{
    TFormBase form;
    auto *label = new QLabel(&form);
    auto *button = new TALButton(&form);
    QFont f = label->font();
    // Starts from a family, weight and size that all differ from the usual ones, to show which of
    // them ApplyFormFonts replaces (family and bold) and which it keeps (the 20 pixels).
    f.setFamily(QStringLiteral("Courier"));
    f.setBold(true);
    f.setPixelSize(20);
    label->setFont(f);
    ApplyFormFonts(&form);
    EXPECT_EQ(label->font().family(), QStringLiteral("SimHei"));
    EXPECT_FALSE(label->font().bold());
    EXPECT_EQ(label->font().pixelSize(), 20);
    EXPECT_EQ(button->font().family(), QStringLiteral("SimHei"));
    // QFont::family gives the name asked for, QFontInfo the font really found for it. The check
    // therefore needs WenQuanYi Zen Hei to be installed and SimHei to be mapped to it.
    EXPECT_EQ(QFontInfo(label->font()).family(), QStringLiteral("WenQuanYi Zen Hei"));

    QFont arial(QStringLiteral("Arial"));
    InstallFontSubstitutes();
    EXPECT_EQ(QFontInfo(arial).family(), QStringLiteral("Liberation Sans"));

    // Two different characters draw two different pictures; the fallback box would look the same.
    auto render = [&](const QString &text) {
        label->setText(text);
        // The label takes the size of its text, so that the whole text is in the picture.
        label->adjustSize();
        return label->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    const QImage zhong = render(QStringLiteral("中文"));
    const QImage guo = render(QStringLiteral("国家"));
    // U+E000 and U+E001 belong to the private use area, which has no standard characters, so this
    // picture stands for text without glyphs of its own.
    const QImage unassigned = render(QString(QChar(0xE000)) + QChar(0xE001));
    EXPECT_NE(zhong, guo);
    EXPECT_NE(zhong, unassigned);
    int ink = 0;
    // The top left pixel is taken as the background, and each pixel that differs from it counts as
    // ink. More than 40 of them rule out an empty or nearly empty picture.
    const QRgb background = zhong.pixel(0, 0);
    for (int y = 0; y < zhong.height(); ++y)
        for (int x = 0; x < zhong.width(); ++x)
            ink += zhong.pixel(x, y) != background;
    EXPECT_GT(ink, 40);
    // U+4E2D is the first character of the first text above.
    EXPECT_TRUE(QFontMetrics(label->font()).inFont(QChar(0x4E2D)));
}

TEST(FormConventions, ShippedFontConfigMapsSimHeiAndArial)
{
    const QByteArray saved = qgetenv("FONTCONFIG_FILE");
    // The variable is cleared first, so that the value checked below can come from
    // PrepareFontConfig alone.
    qunsetenv("FONTCONFIG_FILE");
    const QString conf = PrepareFontConfig();
    ASSERT_FALSE(conf.isEmpty());
    EXPECT_EQ(qgetenv("FONTCONFIG_FILE"), QFile::encodeName(conf));
    // The old value can go back before the matching starts, because fc-match gets the path through
    // its own environment. An empty value is treated like an unset one.
    if (saved.isEmpty())
        qunsetenv("FONTCONFIG_FILE");
    else
        qputenv("FONTCONFIG_FILE", saved);

    // Asks fc-match in a child process, which loads the configuration afresh, whatever fonts this
    // process has already loaded.
    auto match = [&](const char *family) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FONTCONFIG_FILE"), conf);
        p.setProcessEnvironment(env);
        // family[0] prints the first family name alone; a font may carry several, for instance one
        // per language.
        p.start(QStringLiteral("fc-match"), {QStringLiteral("-f"), QStringLiteral("%{family[0]}"),
                                             QString::fromLatin1(family)});
        // The wait is limited to 30 seconds. If the tool does not start, the output is empty and
        // the comparisons fail instead of hanging.
        p.waitForFinished(30000);
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    EXPECT_EQ(match("SimHei"), QStringLiteral("WenQuanYi Zen Hei"));
    EXPECT_EQ(match("Arial"), QStringLiteral("Liberation Sans"));
}

// Every start uses one folder of its user: killed starts leave no folders piling up in the temporary
// folder, and a name someone else took there (a link, another user's folder) is never used.
TEST(FormConventions, FontConfigFolderIsReusedAndOwn)
{
    const QByteArray savedConf = qgetenv("FONTCONFIG_FILE"), savedTmp = qgetenv("TMPDIR");
    // Both folders are made before TMPDIR changes. The first becomes the temporary folder of the
    // test, the second is the target of the link planted later.
    QTemporaryDir tmp, elsewhere;
    ASSERT_TRUE(tmp.isValid() && elsewhere.isValid());
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    // Clears the variable before each call, so that each one behaves like a new start of the
    // program and not like one that already has its configuration.
    auto prepare = [] {
        qunsetenv("FONTCONFIG_FILE");
        return PrepareFontConfig();
    };
    // The user's number is part of the name, so two users sharing a temporary folder get different
    // ones: user 1000 gets zira-fonts-1000.
    const QString own = tmp.path() + QStringLiteral("/zira-fonts-") + QString::number(::getuid());
    const QString first = prepare();
    EXPECT_EQ(first, own + QStringLiteral("/fonts.conf"));
    EXPECT_EQ(prepare(), first);
    EXPECT_EQ(prepare(), first);
    // Hidden entries are listed as well, so a leftover file with a leading dot would show up too.
    // After three starts the user's folder must be the single entry.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QFileInfo(own).fileName()});
    EXPECT_EQ(QFileInfo(own).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::WriteGroup), 0);

    // The name is a link planted by someone: it is not followed, the run gets a folder of its own.
    ASSERT_TRUE(QDir(own).removeRecursively());
    // The link can take the name because the real folder was removed just before.
    ASSERT_TRUE(QFile::link(elsewhere.path(), own));
    const QString fallback = prepare();
    EXPECT_FALSE(fallback.isEmpty());
    // The slash limits the comparison to paths inside the planted name. A fallback folder whose
    // name merely begins with the same text is still accepted.
    EXPECT_FALSE(fallback.startsWith(own + u'/'));
    // Nothing was written through the link into the folder it points to.
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());

    if (savedTmp.isEmpty())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", savedTmp);
    if (savedConf.isEmpty())
        qunsetenv("FONTCONFIG_FILE");
    else
        qputenv("FONTCONFIG_FILE", savedConf);
}

TEST(FormConventions, ExceptionInAButtonHandlerIsShownAndTheProgramGoesOn)
{
    // The program's own message box shows the text.
    MessageSink previous = SetMessageSink(ShowMessageForm);
    TFormBase form;
    auto *b = new TALButton(&form);
    b->setGeometry(0, 0, 80, 24);
    int clicks = 0;
    // The first click leaves through RaiseOSErrorText and does not reach the throw below it; later
    // clicks end in the std::runtime_error. One handler thus covers both kinds of failure.
    b->OnClick = [&] {
        ++clicks;
        if (clicks == 1)
            RaiseOSErrorText(156, QStringLiteral("/data/1700000000.tdb"));
        throw std::runtime_error("out of range");
    };
    form.show();
    QStringList shown;
    // Has to be set up before the click: the box is modal, so mouseClick does not return until
    // this callback has pressed OK.
    WhenModalShown([&](QWidget *m) {
        auto *box = qobject_cast<TfmErrorMessage *>(m);
        ASSERT_NE(box, nullptr);
        shown << box->lErrorMessage->text();
        QTest::mouseClick(box->albnOK, Qt::LeftButton);
    });
    QTest::mouseClick(b, Qt::LeftButton);
    SetMessageSink(std::move(previous));
    EXPECT_EQ(shown, QStringList{QStringLiteral("Reading file /data/1700000000.tdb error.")});

    // Any std::exception, through the scripted sink; a guarded slot of a plain signal too.
    ScriptedMessages messages;
    QTest::mouseClick(b, Qt::LeftButton);
    QTimer timer;
    // An exception must not pass through Qt's signal delivery, so the slot is wrapped; Guarded
    // turns the throw into a message.
    QObject::connect(&timer, &QTimer::timeout, &timer, Guarded([] { throw EOSError(QStringLiteral("VEXO: bad")); }));
    timer.setSingleShot(true);
    timer.start(0);
    QTest::qWait(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(messages.Texts(), (QStringList{QStringLiteral("out of range"), QStringLiteral("VEXO: bad")}));
    EXPECT_EQ(clicks, 2);
    EXPECT_TRUE(RunGuarded([] {}));
    // RunGuarded returns true when the function finishes and false when it throws. A thrown value
    // that is no std::exception has no text of its own, so the message is plain "Error".
    EXPECT_FALSE(RunGuarded([] { throw 42; }));
    EXPECT_EQ(messages.Texts().last(), QStringLiteral("Error"));
}

TEST(FormConventions, ModalFormIsFreedAndItsVariableEmptiedOnEveryPath)
{
    TFormBase *instance = nullptr;
    // A QPointer becomes null when its object is destroyed, so it proves that the form is gone and
    // not merely that the caller's variable was emptied.
    QPointer<TFormBase> seen;
    // Here the preparing function throws before the form is shown: the form is freed, the variable
    // emptied, and the exception still reaches the caller.
    EXPECT_THROW(RunModalForm(instance,
                              [&](TFormBase &f) {
                                  seen = &f;
                                  throw EOSError(QStringLiteral("x"));
                              }),
                 EOSError);
    EXPECT_EQ(instance, nullptr);
    EXPECT_TRUE(seen.isNull());

    int finishedWith = 0;
    WhenModalShown([](QWidget *m) { static_cast<TFormBase *>(m)->done(mrCancel); });
    // The last function runs after the form has closed but before it is freed, since it still gets
    // the form along with the result.
    EXPECT_EQ(RunModalForm(
                  instance, [&](TFormBase &f) { seen = &f; }, [&](TFormBase &, int r) { finishedWith = r; }),
              mrCancel);
    EXPECT_EQ(finishedWith, mrCancel);
    EXPECT_EQ(instance, nullptr);
    EXPECT_TRUE(seen.isNull());
}

// The button's ModalResult is in place on the form before its handler runs, so the handler can
// take it back by writing 0. The first click (tries = 1) does so and the form stays; the second
// (tries = 2) leaves mrOk, which closes the form and becomes the result.
TEST(FormConventions, ButtonHandlerMayKeepTheModalFormOpen)
{
    TFormBase *instance = nullptr;
    int tries = 0;
    WhenModalShown([&](QWidget *m) {
        auto *ok = m->findChild<TALButton *>();
        QTest::mouseClick(ok, Qt::LeftButton); // refused: stays open
        EXPECT_TRUE(m->isVisible());
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    const int r = RunModalForm(instance, [&](TFormBase &f) {
        auto *ok = new TALButton(&f);
        ok->ModalResult = mrOk;
        // Capturing the form by reference is sound because the form is the button's parent, so the
        // handler does not outlive it.
        ok->OnClick = [&f, &tries] {
            if (++tries == 1)
                f.ModalResult = 0;
        };
    });
    EXPECT_EQ(r, mrOk);
    EXPECT_EQ(tries, 2);
}

TEST(FormConventions, BackgroundDragMovesTheWindow)
{
    TFormBase form;
    auto *label = new QLabel(QStringLiteral("drag me"), &form);
    label->setGeometry(10, 10, 80, 20);
    auto *edit = new TALEdit(&form);
    edit->setGeometry(10, 40, 80, 20);
    EnableBackgroundDrag(&form);
    form.setGeometry(100, 100, 200, 100);
    form.show();
    QCoreApplication::processEvents();
    const QPoint start = form.pos();
    // Builds a mouse event by hand with its position both in the widget and on the screen. The
    // screen position is worked out from where the widget is at that moment, so it takes in a
    // window that has already moved.
    auto mouse = [](QWidget *w, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
        // In Qt a move event names no button that caused it; the buttons being held are passed
        // separately.
        QMouseEvent e(type, QPointF(local), QPointF(w->mapToGlobal(local)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    };
    mouse(label, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
    // The pointer goes from (5, 5) to (35, 25), so the window has to follow by (30, 20).
    mouse(label, QEvent::MouseMove, {35, 25}, Qt::LeftButton);
    mouse(label, QEvent::MouseButtonRelease, {35, 25}, Qt::NoButton);
    EXPECT_EQ(form.pos(), start + QPoint(30, 20));

    // A tap, then the pointer moves with no button held: the window stays.
    mouse(label, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
    mouse(label, QEvent::MouseButtonRelease, {5, 5}, Qt::NoButton);
    // If the press were still remembered, this move from (5, 5) to (45, 35) would shift the window
    // by a further (40, 30).
    mouse(label, QEvent::MouseMove, {45, 35}, Qt::NoButton);
    EXPECT_EQ(form.pos(), start + QPoint(30, 20));

    // An edit is not a handle.
    mouse(edit, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
    mouse(edit, QEvent::MouseMove, {35, 25}, Qt::LeftButton);
    mouse(edit, QEvent::MouseButtonRelease, {35, 25}, Qt::NoButton);
    EXPECT_EQ(form.pos(), start + QPoint(30, 20));
}

TEST(FormConventions, TranslucentWhileInactive)
{
    TFormBase form;
    SetInactiveAlpha(&form);
    Send(&form, QEvent::WindowDeactivate);
    // 200 / 255 is about 0.784; the tolerance leaves room for rounding when the opacity is stored.
    EXPECT_NEAR(form.windowOpacity(), 200 / 255.0, 0.01);
    Send(&form, QEvent::WindowActivate);
    EXPECT_DOUBLE_EQ(form.windowOpacity(), 1.0);
}

TEST(FormConventions, EnterClicksOkOnlyWhileEnabled)
{
    TFormBase form;
    auto *ok = new TALButton(&form);
    auto *cancel = new TALButton(&form);
    auto *edit = new TALEdit(&form);
    int okClicks = 0, cancelClicks = 0;
    ok->OnClick = [&] { ++okClicks; };
    cancel->OnClick = [&] { ++cancelClicks; };
    // The cancel button comes before the OK button in the arguments.
    BindDialogKeys(&form, cancel, ok);
    QTest::keyClick(edit, Qt::Key_Return); // keys reach the form before its controls
    EXPECT_EQ(okClicks, 1);
    ok->setEnabled(false);
    // Key_Enter is the key of the number pad, Key_Return the one of the main keyboard.
    QTest::keyClick(edit, Qt::Key_Enter);
    EXPECT_EQ(okClicks, 1);
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(cancelClicks, 1);
    // A hidden button does not answer its key either, just as a disabled one does not.
    cancel->hide();
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(cancelClicks, 1);
    // Keys other than Enter and Esc pass through the form to the control and are typed as usual.
    QTest::keyClick(edit, Qt::Key_A);
    EXPECT_EQ(edit->text(), QStringLiteral("a"));
}

TEST(FormConventions, CaptionsFromTextNumbers)
{
    TFormBase form;
    auto *button = new TALButton(&form);
    auto *label = new QLabel(&form);
    // One table serves different kinds of widget: the text becomes the caption of a button or a
    // label, and the title of a form.
    SetCaptions({{button, 301}, {label, 225}, {&form, 700}});
    EXPECT_EQ(button->text(), QStringLiteral("OK"));
    EXPECT_EQ(label->text(), QStringLiteral("CANCEL"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("CLOSE"));
}

TEST(FormConventions, NumericKeyFilters)
{
    // Each row gives a text and whether it may stand in a digits field, in a decimal field, and in
    // a decimal field that takes a minus. Decimals have one digit before the point and at most two
    // after it, so "1.25" passes while "12.5" and ".5" do not. Unfinished texts such as "1." or,
    // with a minus, "-" have to pass, or the rest could not be typed.
    const struct {
        const char *Text;
        bool Digits, Decimal, Negative;
    } rows[] = {
        {"", true, true, true},        {"0123", true, false, false},   {"12a", false, false, false},
        {"1", true, true, true},       {"1.", false, true, true},      {"1.25", false, true, true},
        {"1.256", false, false, false}, {".5", false, false, false},     {"12.5", false, false, false},
        {"-1.5", false, false, true},  {"1-", false, false, false},    {"1,5", false, false, false},
        {"-", false, false, true},     {"1.2.3", false, false, false},
    };
    for (const auto &r : rows) {
        const QString t = QString::fromLatin1(r.Text);
        EXPECT_EQ(DigitsTextAllowed(t), r.Digits) << r.Text;
        EXPECT_EQ(DecimalTextAllowed(t, false), r.Decimal) << r.Text;
        EXPECT_EQ(DecimalTextAllowed(t, true), r.Negative) << r.Text;
    }

    TALEdit digits;
    InstallDigitsFilter(&digits);
    QTest::keyClicks(&digits, QStringLiteral("1a2.3"));
    EXPECT_EQ(digits.text(), QStringLiteral("123"));
    // Backspace has to get through the filter, or a wrong digit could not be deleted.
    QTest::keyClick(&digits, Qt::Key_Backspace);
    EXPECT_EQ(digits.text(), QStringLiteral("12"));

    TALEdit decimal;
    InstallDecimalFilter(&decimal, false);
    QTest::keyClicks(&decimal, QStringLiteral("-12,3456"));
    EXPECT_EQ(decimal.text(), QStringLiteral("1.34")); // "-" refused, one digit, "," typed as ".", two decimals
    TALEdit negative;
    InstallDecimalFilter(&negative, true);
    // Each step on the way has to be allowed: "-", "-0", "-0." (typed as a comma) and then "-0.5".
    QTest::keyClicks(&negative, QStringLiteral("-0,5"));
    EXPECT_EQ(negative.text(), QStringLiteral("-0.5"));

    const QLocale saved;
    // German writes decimals with a comma. The results below still have a point, so the format
    // does not depend on the user's locale.
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(FormatDecimal(1.5), QStringLiteral("1.50"));
    EXPECT_EQ(FormatDecimal(-0.126), QStringLiteral("-0.13"));
    QLocale::setDefault(saved);
    EXPECT_DOUBLE_EQ(DecimalValue(QStringLiteral("1.25")), 1.25);
    // Text that is no number counts as 0. That includes a lone "-", which the filter with a minus
    // lets stand in the field.
    EXPECT_DOUBLE_EQ(DecimalValue(QStringLiteral("abc")), 0.0);
    EXPECT_DOUBLE_EQ(DecimalValue(QStringLiteral("-")), 0.0);
}

TEST(LookWidgets, PatientHintOfTheItemUnderTheMouse)
{
    TALListBox list;
    list.resize(200, 100);
    // Two pairs of brackets, to show that the code is taken from the last one: 12.5 and not Wang.
    list.addItem(QStringLiteral("Li (Wang) (12.5)"));
    // Without brackets the whole text is the code.
    list.addItem(QStringLiteral("7"));
    list.addItem(QStringLiteral("Unknown (99)"));
    list.addItem(QStringLiteral("Zhang (3)"));
    // The data wins over the text: this item is looked up as 3.1, although its text says 3.
    list.item(3)->setData(Qt::UserRole, QStringLiteral("3.1")); // the code kept as the item's data
    QStringList asked;
    // Notes each code it is asked for, so that the end of the test can check what was looked up
    // and in which order.
    const TPatientLookup lookup = [&](const QString &code) -> std::optional<TPatientHintData> {
        asked << code;
        if (code == QLatin1String("99"))
            return std::nullopt;
        // 2026-02-01 10:15:30 as the measurement's local time.
        return TPatientHintData{QStringLiteral("Li"), 1769940930u, QStringLiteral("a\r\nb")};
    };
    list.show();
    // The item rectangles used below need the list to be laid out first.
    QCoreApplication::processEvents();
    auto at = [&](int row) { return list.visualItemRect(list.item(row)).center(); };
    const std::optional<QString> hint = PatientHintAt(&list, at(0), lookup);
    ASSERT_TRUE(hint);
    const QStringList lines = hint->split(QLatin1Char('\n'));
    // Stops the test here if the number of lines is wrong, since the checks below index into them.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], QStringLiteral("Code: 12.5"));
    EXPECT_EQ(lines[1], QStringLiteral("Patient: Li"));
    // The date between the two checked ends is left open. The time 10:15:30 is expected as 10:15,
    // without its seconds.
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Measurement: "))) << lines[2].toStdString();
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(" 10:15"))) << lines[2].toStdString();
    // The carriage return and the line feed each become a space, hence two of them, and a comment
    // of several lines stays on one line of the hint.
    EXPECT_EQ(lines[3], QStringLiteral("Comment: a  b"));
    EXPECT_EQ(PatientHintAt(&list, at(1), lookup).value_or(QStringLiteral("none")).section('\n', 0, 0),
              QStringLiteral("Code: 7"));
    EXPECT_EQ(PatientHintAt(&list, at(2), lookup), QString()); // not in the list: the hint shows unchanged
    EXPECT_TRUE(PatientHintAt(&list, at(3), lookup));
    EXPECT_EQ(PatientHintAt(&list, QPoint(5, 95), lookup), std::nullopt); // no item
    // Four codes for five calls: the point without an item returned before any lookup.
    EXPECT_EQ(asked, (QStringList{QStringLiteral("12.5"), QStringLiteral("7"), QStringLiteral("99"),
                                  QStringLiteral("3.1")}));
}

TEST(LookWidgets, MedCardColors)
{
    QWidget form;
    auto *shape = new TShape(&form);
    auto *button = new TALButton(&form);
    // The flag picks between DarkGrey (false) and Black (true), and the colour goes to the form as
    // well as to the shapes and buttons on it.
    SetMedCardColors(&form, false);
    EXPECT_EQ(form.palette().color(QPalette::Window).rgb() & 0xFFFFFF, DarkGrey);
    EXPECT_EQ(shape->BrushColor, DarkGrey);
    EXPECT_EQ(button->Color, DarkGrey);
    SetMedCardColors(&form, true);
    EXPECT_EQ(shape->BrushColor, Black);
    EXPECT_EQ(button->Color, Black);
}

TEST(FormConventions, FailureOnAThreadReachesTheMainThreadsBox)
{
    MessageSink previous = SetMessageSink(ShowMessageForm);
    bool failed = true;
    // RunGuarded hands the text over to the main thread and returns at once. The main thread is
    // blocked in join below, so waiting for the box here would hang both.
    std::thread t([&] { failed = !RunGuarded([] { throw EOSError(QStringLiteral("Calibration error")); }); });
    t.join(); // the thread did not wait for the box
    EXPECT_TRUE(failed);
    QString shown;
    // Set up before the main thread runs its events again, which is when the box can come up. The
    // text is read before Return closes the box.
    WhenModalShown([&](QWidget *m) {
        shown = static_cast<TfmErrorMessage *>(m)->lErrorMessage->text();
        QTest::keyClick(m, Qt::Key_Return);
    });
    (void)QTest::qWaitFor([&] { return !shown.isEmpty(); }, 10000); // checked below
    SetMessageSink(std::move(previous));
    EXPECT_EQ(shown, QStringLiteral("Calibration error"));
}

TEST(LookWidgets, ScrollBarOfItsOwnScrollerLengthWithArrowsAlongTheBar)
{
    // The scroller has the length it is given (the panels give (bar width - 36) x R / 100), the arrow
    // buttons 18 pixels each; at the end of the range the scroller touches the right arrow.
    struct Case {
        // For width 444 the right arrow starts at 444 - 18 = 426, the scroller at the end of the
        // range at 426 - 261 = 165, and the track before it is 165 - 18 = 147 wide. The length 261
        // is (444 - 36) x 64 / 100, rounded down.
        int width, length;
        int arrowLeft, scrollerEndLeft, trackWidth;
    } const cases[] = {{444, 261, 426, 165, 147}, {909, 811, 891, 80, 62}};
    for (const Case &c : cases) {
        TALScrollBar bar;
        bar.setOrientation(Qt::Horizontal);
        bar.setRange(0, 100);
        bar.resize(c.width, 12);
        bar.SetScrollerLength(c.length);
        SCOPED_TRACE(c.width);
        EXPECT_EQ(bar.PartRect(TALScrollbarArea::saScroller), QRect(18, 0, c.length, 12));
        EXPECT_EQ(bar.PartRect(TALScrollbarArea::saBtnArrowUp), QRect(0, 0, 18, 12));
        EXPECT_EQ(bar.PartRect(TALScrollbarArea::saBtnArrowDown), QRect(c.arrowLeft, 0, 18, 12));
        bar.setValue(100);
        EXPECT_EQ(bar.PartRect(TALScrollbarArea::saScroller), QRect(c.scrollerEndLeft, 0, c.length, 12));
        EXPECT_EQ(bar.PartRect(TALScrollbarArea::saTrackUp), QRect(18, 0, c.trackWidth, 12));
        // The pixel just left of the right arrow is the scroller's last one, 165 + 261 - 1 = 425
        // in the first case, so there is no gap between them.
        EXPECT_EQ(bar.PartAt(QPoint(c.arrowLeft - 1, 6)), TALScrollbarArea::saScroller);
        EXPECT_EQ(bar.PartAt(QPoint(20, 6)), TALScrollbarArea::saTrackUp);
        // A click on the track pages towards it.
        QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(20, 6));
        EXPECT_LT(bar.value(), 100);
    }

    // The arrows point left and right: the left one grows from its tip on the left, the right one from its
    // tip on the right.
    TALScrollBar bar;
    bar.setOrientation(Qt::Horizontal);
    bar.resize(444, 12);
    bar.SetScrollerLength(100);
    // A pure red, so that the arrows' pixels can be told from the rest of the bar and counted.
    bar.ArrowColor = 0xFF0000;
    const QImage img = bar.grab().toImage();
    auto arrowPixels = [&img](int x) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            n += (img.pixel(x, y) & 0xFFFFFF) == 0xFF0000;
        return n;
    };
    // Gives the first and last column in [from, to) that hold arrow pixels, or -1 for both when
    // there are none. The checks on l0 and r0 therefore come before they are used as columns.
    auto firstAndLast = [&](int from, int to) {
        int first = -1, last = -1;
        for (int x = from; x < to; ++x)
            if (arrowPixels(x) > 0) {
                if (first < 0)
                    first = x;
                last = x;
            }
        return std::pair{first, last};
    };
    const auto [l0, l1] = firstAndLast(0, 18);
    ASSERT_GE(l0, 0);
    // The tip is the column with fewer pixels: the first one for the left arrow, the last one for
    // the right arrow below.
    EXPECT_LT(arrowPixels(l0), arrowPixels(l1)) << "left arrow";
    const auto [r0, r1] = firstAndLast(444 - 18, 444);
    ASSERT_GE(r0, 0);
    EXPECT_GT(arrowPixels(r0), arrowPixels(r1)) << "right arrow";
}
