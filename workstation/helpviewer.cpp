#include "workstation/helpviewer.h"

#include "platform/childprocess.h"
#include "settings/Ucommon.h"
#include "settings/commandhelp.h"
#include "settings/formconventions.h"
#include "settings/messagesink.h"
#include "settings/programwindows.h"
#include "settings/texthelpers.h"
#include "settings/windowstacking.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>

#include <cstdlib>
#include <utility>

namespace {
THelpLauncherFactory &Factory()
{
    static THelpLauncherFactory f;
    return f;
}

class TXchmLauncher : public THelpLauncher {
public:
    TXchmLauncher() : FProgram(QStandardPaths::findExecutable(QStringLiteral("xchm"))) {}
    ~TXchmLauncher() override { CloseAll(); }
    bool Found() const override { return !FProgram.isEmpty(); }
    void Start(const QStringList &arguments) override
    {
        if (!Found())
            return;
        // The viewer keeps one window: the new context replaces the running viewer.
        CloseAll();
        auto *p = new QProcess;
        p->setProgram(FProgram);
        p->setArguments(arguments);
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        // Its windows stay in front of the program's: it must not stay after the program, however it ends.
        EndWithThisProgram(*p);
        QObject::connect(p, &QProcess::finished, p, &QObject::deleteLater);
        QObject::connect(p, &QProcess::errorOccurred, p, [p](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart)
                p->deleteLater();
        });
        p->start();
        // Its page and its boxes stay in front of the window help was asked from while it runs.
        KeepProcessWindowsAbove(p, Owner);
        FRunning = p;
    }
    void CloseAll() override
    {
        if (QProcess *p = FRunning) {
            FRunning = nullptr;
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(1000);
            }
            delete p;
        }
    }

private:
    QString FProgram;
    QPointer<QProcess> FRunning;
};

// The file of a folder whose name equals name, case ignored (the exact name first).
QString FindFileNoCase(const QString &folder, const QString &name)
{
    const QDir dir(folder);
    if (QFileInfo(dir.filePath(name)).isFile())
        return dir.filePath(name);
    for (const QFileInfo &fi : dir.entryInfoList(QDir::Files))
        if (fi.fileName().compare(name, Qt::CaseInsensitive) == 0)
            return fi.filePath();
    return {};
}

int OwnHelpContext(const QWidget *w)
{
    const QVariant p = w->property("HelpContext");
    if (p.isValid())
        return p.toInt();
    if (const auto *form = qobject_cast<const TFormBase *>(w))
        return form->HelpContext;
    return 0;
}
} // namespace

std::unique_ptr<THelpLauncher> NewXchmLauncher() { return std::make_unique<TXchmLauncher>(); }

THelpLauncherFactory SetHelpLauncherFactory(THelpLauncherFactory factory)
{
    return std::exchange(Factory(), std::move(factory));
}

std::unique_ptr<THelpLauncher> NewHelpLauncher() { return Factory() ? Factory()() : NewXchmLauncher(); }

QString ChooseHelpFile(const QString &programFolder, bool &found)
{
    for (const char *name : {"ZIRA.chm", "ZIRA_ENG.chm"}) {
        const QString path = FindFileNoCase(programFolder, QLatin1String(name));
        if (!path.isEmpty()) {
            found = true;
            return QFileInfo(path).absoluteFilePath();
        }
    }
    found = false;
    return QFileInfo(QDir(programFolder).filePath(QStringLiteral("ZIRA_ENG.chm"))).absoluteFilePath();
}

namespace {
// The context found from control up its chain, 0 when none.
int ChainHelpContext(const QWidget *control)
{
    // A window without a context of its own (a message box, a file or print dialog, a menu) serves the
    // window or control that showed it: the control it names as its "HelpOwner" (a QPointer), else its
    // parent. The steps are counted, so that owners that name each other end the search.
    const QWidget *w = control;
    for (int steps = 0; w && steps < 256; ++steps) {
        const QWidget *c = w;
        if (const auto *label = qobject_cast<const QLabel *>(w); label && label->buddy())
            c = label->buddy();
        if (const int context = OwnHelpContext(c))
            return std::abs(context);
        if (c != w)
            w = c; // a buddy's parents come next
        const QWidget *next = nullptr;
        if (w->isWindow())
            next = w->property("HelpOwner").value<QPointer<QWidget>>().data();
        if (!next)
            next = w->parentWidget();
        w = next;
    }
    return 0;
}
} // namespace

int HelpContextOf(const QWidget *control)
{
    if (const int context = ChainHelpContext(control))
        return context;
    // Nothing on the way names a page: what a running command raised opens the command's.
    if (const int context = ChainHelpContext(TCommandHelpScope::Running()))
        return context;
    return DefaultHelpContext;
}

QWidget *ControlAt(QWidget *target, const QPoint &pos)
{
    QWidget *child = target->childAt(pos);
    return child ? child : target;
}

int Virtual3DKey(const QKeyEvent *e)
{
    switch (e->key()) {
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Plus: return (e->modifiers() & Qt::KeypadModifier) ? 0x6B : 0;
    case Qt::Key_Minus: return (e->modifiers() & Qt::KeypadModifier) ? 0x6D : 0;
    default: return 0;
    }
}

namespace {
constexpr int kNoHelpFile = 30550; // "The help file %s is not in the program folder, ..."
} // namespace

THelpViewer::THelpViewer(const QString &programFolder) : FProgramFolder(programFolder), FLauncher(NewHelpLauncher())
{
    HelpFile = ChooseHelpFile(programFolder, HelpFileFound);
    FAvailable = FLauncher && FLauncher->Found();
}

THelpViewer::~THelpViewer() { CloseAll(); }

bool THelpViewer::HelpCommand(int command, int data, QWidget *from)
{
    if (!FAvailable)
        return false;
    if (command != HELP_CONTEXT && command != HELP_CONTEXTPOPUP)
        return true;
    // The viewer would only show its own error about a file that is not there.
    if (!QFileInfo(HelpFile).isFile())
        HelpFile = ChooseHelpFile(FProgramFolder, HelpFileFound);
    if (!QFileInfo(HelpFile).isFile()) {
        HelpFileFound = false;
        ShowMessageBox(FormatNumberedText(LoadText(kNoHelpFile), {HelpFile}));
        return true;
    }
    HelpFileFound = true;
    FLauncher->Owner = from ? from->window() : LastActiveWindow();
    FLauncher->Start({QStringLiteral("--contextid=%1").arg(data), HelpFile});
    return true;
}

void THelpViewer::CloseAll()
{
    if (FLauncher)
        FLauncher->CloseAll();
}
