#pragma once
// The About box: logo, description, version, the maker's copyright line and its web and mail links.
#include "settings/formconventions.h"

#include <QUrl>

class QLabel;
class TShape;
class TCommandButton;

class TfmAbout : public TFormBase {
    Q_OBJECT
public:
    explicit TfmAbout(QWidget *owner = nullptr);

    TShape *RzBorder1 = nullptr;
    TShape *Shape8 = nullptr;
    QLabel *imLogo = nullptr;
    QLabel *lFileDescription = nullptr;
    QLabel *lVersion = nullptr;
    QLabel *lCopyRight = nullptr;
    QLabel *lSupport = nullptr;
    QLabel *lAddress = nullptr;
    QLabel *lMailTo = nullptr;
    QLabel *lMail = nullptr;
    TCommandButton *albnCancel = nullptr;

    // The links: the desktop's URL handler gets "http://" or "mailto:" and the label's text.
    void lAddressClick();
    void lMailClick();
    // The URL a link label opens (what lAddressClick / lMailClick hand to the desktop).
    QUrl AddressUrl() const;
    QUrl MailUrl() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

extern TfmAbout *fmAbout;

// Opens a URL with the desktop's handler; tests replace it. Returns what the handler returned.
using UrlOpener = bool (*)(const QUrl &);
UrlOpener SetUrlOpener(UrlOpener opener);
