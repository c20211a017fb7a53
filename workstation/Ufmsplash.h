#pragma once
// The start window: the product picture with its blinking indicator lamp, the version, and the choice
// of working mode. It is the program's main form: closing it ends the program.
#include <QWidget>

class QLabel;
class TShape;
class QTimer;
class TCommandButton;

class TfmSplash : public QWidget {
    Q_OBJECT
public:
    explicit TfmSplash(QWidget *owner = nullptr);
    ~TfmSplash() override;

    QLabel *imRus = nullptr;
    QLabel *imEng = nullptr;
    TShape *RzBorder1 = nullptr;
    QLabel *lSelectMode = nullptr;
    QLabel *imOff = nullptr;
    QLabel *lVersion = nullptr;
    TCommandButton *albnSkrinning = nullptr;
    TCommandButton *albnDiagnostika = nullptr;
    TCommandButton *albnExit = nullptr;
    QTimer *Timer1 = nullptr;

    // Both mode buttons: sets the working mode, reads the settings file, builds the main window and
    // the conductivity-scale window, hides itself and shows the main window.
    void albnSkrinningClick(QObject *sender);
    void albnExitClick();
    void Timer1Timer();

signals:
    // The start window was closed (Exit, Esc or the system): the program ends.
    void ProgramEnd();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
};

extern TfmSplash *fmSplash;
