#include "settings/formconventions.h"

#include "platform/regularfile.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/screencentre.h"
#include "settings/windowdrag.h"
#include "settings/windowstacking.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QTemporaryDir>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

static void InitFontResource() { Q_INIT_RESOURCE(fonts); }

// ---- the base form

TFormBase::TFormBase(QWidget *parent) : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    KeepAboveMainWindow(this);
    // In the middle of the screen at every showing, unless the form places itself.
    CentreUnlessPlaced(this);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
}

int TFormBase::ShowModal()
{
    ModalResult = 0;
    return exec();
}

void TFormBase::CloseByModalResult()
{
    if (ModalResult != 0 && isModal() && isVisible())
        done(ModalResult);
}

void TFormBase::SetClientSize(int width, int height)
{
    // A hidden form gets its resize event only when shown: the anchored controls move now.
    resize(width, height);
    KeepBottomAnchors(this);
}

// ---- fonts

namespace {
const char *const Substitutes[][2] = {{"SimHei", "WenQuanYi Zen Hei"}, {"Arial", "Liberation Sans"}};
}

static QString FontConfigFolder()
{
    // One folder per user, reused by every start: a killed start leaves nothing new behind. The shared
    // temporary folder is open to everyone, so the folder is used only when it is a real folder of this
    // user that no one else may write into.
    const QString path = QDir::tempPath() + QStringLiteral("/zira-fonts-") + QString::number(::getuid());
    const QByteArray native = FileNameBytes(path);
    ::mkdir(native.constData(), 0700);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0)
        return {};
    return path;
}

QString PrepareFontConfig()
{
    if (const char *own = std::getenv("FONTCONFIG_FILE"); own && *own)
        return QString::fromLocal8Bit(own);
    InitFontResource();
    QString folder = FontConfigFolder();
    if (folder.isEmpty()) {
        // Someone else's file under the name: a folder of this run alone, removed when it ends.
        static QTemporaryDir own(QDir::tempPath() + QStringLiteral("/zira-fonts-XXXXXX"));
        if (!own.isValid())
            return {};
        folder = own.path();
    }
    QFile aliases(QStringLiteral(":/zira/fonts/zira-fonts.conf"));
    if (!aliases.open(QIODevice::ReadOnly))
        return {};
    const QString aliasPath = folder + QStringLiteral("/zira-fonts.conf");
    const QString confPath = folder + QStringLiteral("/fonts.conf");
    const QByteArray text = "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                            "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
                            "  <include ignore_missing=\"yes\">"
                          + aliasPath.toHtmlEscaped().toUtf8() + "</include>\n</fontconfig>\n";
    // Two starts at once write the same bytes; each file is renamed into place whole.
    if (!ReplaceFileBytes(FileNameBytes(aliasPath), aliases.readAll()) || !ReplaceFileBytes(FileNameBytes(confPath), text))
        return {};
    setenv("FONTCONFIG_FILE", QFile::encodeName(confPath).constData(), 1);
    return confPath;
}

void InstallFontSubstitutes()
{
    for (const auto &s : Substitutes) {
        const QString family = QString::fromLatin1(s[0]);
        if (!QFont::substitutes(family).contains(QLatin1String(s[1])))
            QFont::insertSubstitution(family, QString::fromLatin1(s[1]));
    }
}

void SetFormFont(QWidget *w)
{
    InstallFontSubstitutes();
    QFont f = w->font();
    f.setFamilies({QStringLiteral("SimHei")});
    f.setBold(false);
    f.setItalic(false);
    f.setUnderline(false);
    f.setStrikeOut(false);
    w->setFont(f);
}

void ApplyFormFonts(QWidget *form)
{
    for (QWidget *w : form->findChildren<QWidget *>()) {
        if (qobject_cast<TALButton *>(w) || qobject_cast<QLabel *>(w) || qobject_cast<TALRadioButton *>(w)
            || qobject_cast<TALEdit *>(w) || qobject_cast<TALCheckBox *>(w) || qobject_cast<TALMemo *>(w))
            SetFormFont(w);
    }
}

// ---- dragging

namespace {
// Moves the window itself while the left button is held (TWindowDragRule): a press hands nothing to the
// window manager, so a tap, whose release comes right after its press, moves nothing.
class TWindowDragger : public QObject {
public:
    TWindowDragger(QWidget *form) : QObject(form), form_(form), rule_(QApplication::startDragDistance()) {}
    bool eventFilter(QObject *, QEvent *e) override
    {
        switch (e->type()) {
        case QEvent::MouseButtonPress: {
            auto *m = static_cast<QMouseEvent *>(e);
            if (m->button() != Qt::LeftButton)
                return false;
            rule_.Press(m->globalPosition().toPoint(), form_->window()->frameGeometry().topLeft());
            return true;
        }
        case QEvent::MouseMove: {
            if (!rule_.Pressed())
                return false;
            auto *m = static_cast<QMouseEvent *>(e);
            if (const std::optional<QPoint> to = rule_.Move(m->globalPosition().toPoint(), m->buttons() & Qt::LeftButton))
                form_->window()->move(*to);
            return true;
        }
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent *>(e)->button() != Qt::LeftButton)
                return false;
            return rule_.Release();
        case QEvent::Hide:
        case QEvent::WindowDeactivate: rule_.Release(); return false;
        default: return false;
        }
    }

private:
    QWidget *form_;
    TWindowDragRule rule_;
};
} // namespace

void EnableBackgroundDrag(QWidget *form, std::initializer_list<QWidget *> extra)
{
    auto *dragger = new TWindowDragger(form);
    form->installEventFilter(dragger);
    for (QWidget *w : form->findChildren<QWidget *>()) {
        if (qobject_cast<QLabel *>(w) || qobject_cast<TShape *>(w))
            w->installEventFilter(dragger);
    }
    for (QWidget *w : extra)
        w->installEventFilter(dragger);
}

// ---- translucency

namespace {
class TInactiveAlpha : public QObject {
public:
    TInactiveAlpha(QWidget *form, int alpha) : QObject(form), alpha_(alpha) {}
    bool eventFilter(QObject *obj, QEvent *e) override
    {
        if (e->type() == QEvent::WindowActivate)
            static_cast<QWidget *>(obj)->setWindowOpacity(1.0);
        else if (e->type() == QEvent::WindowDeactivate)
            static_cast<QWidget *>(obj)->setWindowOpacity(alpha_ / 255.0);
        return false;
    }

private:
    int alpha_;
};
} // namespace

void SetInactiveAlpha(QWidget *form, int alpha)
{
    form->installEventFilter(new TInactiveAlpha(form, alpha));
    if (!form->isActiveWindow())
        form->setWindowOpacity(alpha / 255.0);
}

// ---- keys

namespace {
// Sees every key press meant for the form or one of its children before they do.
class TDialogKeys : public QObject {
public:
    TDialogKeys(QWidget *form, QAbstractButton *cancel, QAbstractButton *ok)
        : QObject(form), form_(form), cancel_(cancel), ok_(ok)
    {
        qApp->installEventFilter(this);
    }
    bool eventFilter(QObject *obj, QEvent *e) override
    {
        if (e->type() != QEvent::KeyPress || !obj->isWidgetType())
            return false;
        if (static_cast<QWidget *>(obj)->window() != form_)
            return false;
        const int key = static_cast<QKeyEvent *>(e)->key();
        if (key == Qt::Key_Escape) {
            if (cancel_ && !cancel_->isHidden() && cancel_->isEnabled())
                cancel_->click();
            return true;
        }
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && ok_) {
            if (!ok_->isHidden() && ok_->isEnabled())
                ok_->click();
            return true;
        }
        return false;
    }

private:
    QWidget *form_;
    QPointer<QAbstractButton> cancel_, ok_;
};

const char *const BottomGap = "ziraBottomGap";

// Moves the anchored children of a widget back to their distance from its bottom edge.
class TBottomAnchor : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *obj, QEvent *e) override
    {
        if (e->type() == QEvent::Resize)
            KeepBottomAnchors(static_cast<QWidget *>(obj));
        return false;
    }
};
} // namespace

void BindDialogKeys(QWidget *form, QAbstractButton *cancel, QAbstractButton *ok)
{
    new TDialogKeys(form, cancel, ok);
}

void AnchorBottom(QWidget *w)
{
    QWidget *parent = w->parentWidget();
    w->setProperty(BottomGap, parent->height() - w->y());
    if (!parent->property("ziraBottomAnchors").toBool()) {
        parent->setProperty("ziraBottomAnchors", true);
        parent->installEventFilter(new TBottomAnchor(parent));
    }
}

void KeepBottomAnchors(QWidget *parent)
{
    for (QWidget *w : parent->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        const QVariant gap = w->property(BottomGap);
        if (gap.isValid())
            w->move(w->x(), parent->height() - gap.toInt());
    }
}

// ---- colours

void SetInk(QWidget *w, const QColor &color)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, color);
    w->setPalette(p);
}

// ---- captions

void SetCaption(QWidget *w, int textId)
{
    const QString text = LoadText(textId);
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        b->setText(text);
    else if (auto *l = qobject_cast<QLabel *>(w))
        l->setText(text);
    else
        w->setWindowTitle(text);
}

void SetCaptions(std::initializer_list<std::pair<QWidget *, int>> captions)
{
    for (const auto &[w, id] : captions)
        SetCaption(w, id);
}

// ---- numeric edits

namespace {

// Typed keys go through DecimalKeyChar; a pasted text must be a whole decimal text. Deleting is always
// allowed, even where it leaves the point in front ("1.5" without its "1"): the next digit may go there.
class TDecimalValidator : public TEditRuleValidator {
public:
    TDecimalValidator(QLineEdit *edit, bool allowNegative) : TEditRuleValidator(edit), negative_(allowNegative) {}
    State validate(QString &input, int &) const override
    {
        if (DecimalTextAllowed(input, negative_))
            return Acceptable;
        if (IsDeletion(Previous, input) && DecimalTextPartAllowed(input, negative_))
            return Acceptable;
        return Invalid;
    }

private:
    bool negative_;
};

class TDecimalKeys : public QObject {
public:
    TDecimalKeys(QLineEdit *edit, bool allowNegative) : QObject(edit), negative_(allowNegative) {}
    bool eventFilter(QObject *obj, QEvent *e) override
    {
        if (e->type() != QEvent::KeyPress)
            return false;
        auto *k = static_cast<QKeyEvent *>(e);
        const QString text = k->text();
        if (text.size() != 1 || !text[0].isPrint() || (k->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
            return false;
        auto *edit = static_cast<QLineEdit *>(obj);
        if (edit->isReadOnly())
            return false;
        // A key typed over a selection replaces it: the rules see the text without it.
        QString before = edit->text();
        int caret = edit->cursorPosition();
        if (edit->hasSelectedText()) {
            caret = edit->selectionStart();
            before.remove(caret, edit->selectedText().size());
        }
        const std::optional<QChar> c = DecimalKeyChar(before, caret, text[0], negative_);
        if (c)
            edit->insert(QString(*c));
        return true;
    }

private:
    bool negative_;
};
} // namespace

TEditRuleValidator::TEditRuleValidator(QLineEdit *edit) : QValidator(edit), Previous(edit->text())
{
    QObject::connect(edit, &QLineEdit::textChanged, this, [this](const QString &t) { Previous = t; });
}

void InstallDigitsFilter(QLineEdit *edit, int maxTyped)
{
    const QString pattern = DigitsPattern(maxTyped);
    edit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QRegularExpression::anchoredPattern(pattern)), edit));
}

void InstallDecimalFilter(QLineEdit *edit, bool allowNegative)
{
    edit->setValidator(new TDecimalValidator(edit, allowNegative));
    edit->installEventFilter(new TDecimalKeys(edit, allowNegative));
}

