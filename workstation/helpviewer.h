#pragma once
// Context help: the help file of the program folder shown by the desktop's CHM viewer at a context number,
// and the help context of a control. The viewer is started through a launcher that tests replace.
#include "settings/helpcontexts.h"

#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include <QPointer>
#include <QWidget>

class QKeyEvent;

// Help commands of the application's help requests.
constexpr int HELP_CONTEXT = 1;
constexpr int HELP_CONTEXTPOPUP = 8;
// The context of a control that has none, nor any of its parents.
constexpr int DefaultHelpContext = HelpContexts::Default;

// Starts and ends the viewer program. One viewer at a time: a new start ends the running one.
class THelpLauncher {
public:
    virtual ~THelpLauncher() = default;
    // The viewer program exists.
    virtual bool Found() const = 0;
    virtual void Start(const QStringList &arguments) = 0;
    // Ends the viewer this launcher started, if it still runs.
    virtual void CloseAll() = 0;
    // The window help is asked from: the viewer's windows stay in front of it (null: the main window).
    QPointer<QWidget> Owner;
};

// The launcher of the real program: "xchm" from PATH, run without a shell; it ends with the program, also when
// the program is killed (platform/childprocess.h).
std::unique_ptr<THelpLauncher> NewXchmLauncher();
// What main windows get as their launcher; tests install a recording fake. Empty restores xchm. Returns
// the factory installed before.
using THelpLauncherFactory = std::function<std::unique_ptr<THelpLauncher>()>;
THelpLauncherFactory SetHelpLauncherFactory(THelpLauncherFactory factory);
std::unique_ptr<THelpLauncher> NewHelpLauncher();

// The help file of a program folder: "ZIRA.chm", else "ZIRA_ENG.chm" (a name that differs only in case
// counts too). found is false when neither exists; the path of the second name is returned then.
QString ChooseHelpFile(const QString &programFolder, bool &found);

// The help context of a control: its own ("HelpContext" property, or the HelpContext of a program form);
// a label with a buddy takes the buddy's; 0 takes the parent's, up the chain, and after a window the
// control its "HelpOwner" property names (a message box's, a menu's), else its parent; none takes the
// context of the command that runs (TCommandHelpScope), else gives 9999. Always positive.
int HelpContextOf(const QWidget *control);
// The control a what's-this click lands on: the child of target at pos (target's coordinates; disabled
// children count), else target itself.
QWidget *ControlAt(QWidget *target, const QPoint &pos);

// The Windows virtual key of a key that turns the 3D view (arrows, keypad + and -), else 0.
int Virtual3DKey(const QKeyEvent *e);

// The help of one main window: its help file, the viewer binding and the help requests.
class THelpViewer {
public:
    // Chooses the help file of the program folder and binds the viewer.
    explicit THelpViewer(const QString &programFolder);
    ~THelpViewer();

    QString HelpFile;
    bool HelpFileFound = false;
    // The viewer program exists: F1 and what's-this can show help.
    bool Available() const { return FAvailable; }
    // A help request of the application; true when it was answered. Without a viewer nothing is started
    // (false); other commands than the two context commands are answered doing nothing. Without a help
    // file (none at start, or removed since) the program's own message says so and no viewer starts; a
    // help file put into the program folder meanwhile is taken. from: the window help is asked from (F1's
    // window), whose front the viewer's windows keep; null: the window the user works in.
    bool HelpCommand(int command, int data, QWidget *from = nullptr);
    // Ends the viewer this window started.
    void CloseAll();

private:
    QString FProgramFolder;
    std::unique_ptr<THelpLauncher> FLauncher;
    bool FAvailable = false;
};
