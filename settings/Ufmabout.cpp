#include "settings/Ufmabout.h"

#include "settings/ALControls.h"
#include "settings/Ucommon.h"
#include "settings/commandbutton.h"
#include "settings/splashart.h"
#include "platform/version.h"
#include "settings/helpcontexts.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QUrl>
#include <QWindow>

TfmAbout *fmAbout = nullptr;

namespace {
bool DesktopOpen(const QUrl &url)
{
    // The desktop's URL handler takes the URL as one argument; no command line is built from it.
    return QDesktopServices::openUrl(url);
}
UrlOpener CurrentOpener = &DesktopOpen;

QFont LabelFont(const QString &family, int pixelSize, bool bold)
{
    QFont f(family);
    f.setFamilies({family, QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Liberation Sans")});
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}
} // namespace

UrlOpener SetUrlOpener(UrlOpener opener)
{
    UrlOpener old = CurrentOpener;
    CurrentOpener = opener ? opener : &DesktopOpen;
    return old;
}

TfmAbout::TfmAbout(QWidget *owner) : TFormBase(owner)
{
    HelpContext = HelpContexts::About;
    setObjectName(QStringLiteral("fmAbout"));
    SetClientSize(559, 258);
    setWindowOpacity(200.0 / 255.0);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, Qt::white);
    setPalette(pal);

    // The white one-pixel frame round the whole window.
    RzBorder1 = new TShape(this);
    RzBorder1->setObjectName(QStringLiteral("RzBorder1"));
    RzBorder1->setGeometry(0, 0, 559, 258);
    Shape8 = new TShape(this);
    Shape8->setObjectName(QStringLiteral("Shape8"));
    Shape8->setGeometry(258, 1, 300, 83);
    Shape8->BrushColor = look::Black;

    imLogo = new QLabel(this);
    imLogo->setObjectName(QStringLiteral("imLogo"));
    imLogo->setGeometry(1, 1, 256, 256);
    imLogo->setPixmap(QPixmap::fromImage(RenderAboutLogo()));

    auto label = [this](const char *name, const QRect &place, Qt::Alignment align, const QString &design) {
        auto *l = new QLabel(design, this);
        l->setObjectName(QLatin1String(name));
        l->setGeometry(place);
        l->setAlignment(align);
        l->setFont(LabelFont(QStringLiteral("Arial"), 12, true));
        return l;
    };
    lFileDescription = label("lFileDescription", QRect(259, 3, 296, 59), Qt::AlignCenter, QString());
    lFileDescription->setWordWrap(true);
    lVersion = label("lVersion", QRect(259, 64, 296, 17), Qt::AlignCenter, QString());
    lCopyRight = label("lCopyRight", QRect(259, 87, 296, 17), Qt::AlignCenter, QString());
    lSupport = label("lSupport", QRect(266, 107, 70, 16), Qt::AlignLeft, QStringLiteral("http:"));
    lAddress = label("lAddress", QRect(338, 107, 215, 16), Qt::AlignLeft, LoadText(2303));
    lMailTo = label("lMailTo", QRect(266, 123, 70, 16), Qt::AlignLeft, QStringLiteral("e-mail:"));
    lMail = label("lMail", QRect(338, 123, 215, 16), Qt::AlignLeft, LoadText(2304));
    for (QLabel *link : {lAddress, lMail}) {
        QPalette lp = link->palette();
        lp.setColor(QPalette::WindowText, QColor(80, 140, 255));
        link->setPalette(lp);
        link->setCursor(Qt::PointingHandCursor);
    }
    Shape8->lower();
    // The frame lies over everything and lets the mouse through to what is under it.
    RzBorder1->setAttribute(Qt::WA_TransparentForMouseEvents);
    RzBorder1->raise();

    albnCancel = new TCommandButton(this);
    albnCancel->setObjectName(QStringLiteral("albnCancel"));
    albnCancel->setGeometry(345, 232, 125, 24);
    albnCancel->ModalResult = mrCancel;
    // Esc and Enter (the default button) both close the box; it moves from any free spot.
    BindDialogKeys(this, albnCancel, albnCancel);
    EnableBackgroundDrag(this, {Shape8, imLogo, lFileDescription, lVersion, lCopyRight, lSupport, lMailTo});
    // Installed after the dragging, so the links see their presses first.
    lAddress->installEventFilter(this);
    lMail->installEventFilter(this);

    // 1.-2. Fonts.
    albnCancel->setFont(LabelFont(QStringLiteral("SimHei"), 12, false));
    lFileDescription->setFont(LabelFont(QStringLiteral("SimHei"), 16, false));
    lVersion->setFont(LabelFont(QStringLiteral("SimHei"), 12, false));
    // 3. Close button.
    albnCancel->SetCaption(LoadText(700));
    // 5. Texts with the program's version, uncut.
    if (const auto version = ProgramFileVersion()) {
        lFileDescription->setText(LoadText(2300));
        lVersion->setText(LoadText(2302) + *version);
        lCopyRight->setText(LoadText(2301));
    }
    albnCancel->setFocus();
}

QUrl TfmAbout::AddressUrl() const
{
    return QUrl(QStringLiteral("http://") + lAddress->text(), QUrl::StrictMode);
}

QUrl TfmAbout::MailUrl() const
{
    return QUrl(QStringLiteral("mailto:") + lMail->text(), QUrl::StrictMode);
}

void TfmAbout::lAddressClick()
{
    const QUrl url = AddressUrl();
    if (url.isValid())
        CurrentOpener(url); // no mail or web program registered: nothing happens, the box stays
}

void TfmAbout::lMailClick()
{
    const QUrl url = MailUrl();
    if (url.isValid())
        CurrentOpener(url);
}

bool TfmAbout::eventFilter(QObject *watched, QEvent *event)
{
    // A press on a link is taken by the link (it does not drag the box); the release opens it.
    if (event->type() == QEvent::MouseButtonPress && (watched == lAddress || watched == lMail))
        return true;
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        if (watched == lAddress) {
            lAddressClick();
            return true;
        }
        if (watched == lMail) {
            lMailClick();
            return true;
        }
    }
    return TFormBase::eventFilter(watched, event);
}
