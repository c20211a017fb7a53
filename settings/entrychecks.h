#pragma once
// The two checks the workstation makes before it shows any window: the user must have administrator
// rights and the primary screen must be at least 1024 x 768 pixels. Both facts come through small
// interfaces so that tests can put any user and any screen in front of the checks.
#include <QSize>

class IUserIdentity {
public:
    virtual ~IUserIdentity() = default;
    // Administrator on Linux: the effective user is root or belongs to the group "sudo".
    virtual bool IsAdministrator() const = 0;
};

class IScreenInfo {
public:
    virtual ~IScreenInfo() = default;
    // Size of the primary screen in logical pixels (what the windows are laid out in, after any scale
    // factor); an empty size when there is no screen.
    virtual QSize PrimaryScreenSize() const = 0;
};

// The identity of the running process (effective uid, supplementary groups).
class CProcessIdentity : public IUserIdentity {
public:
    bool IsAdministrator() const override;
};

// The primary screen as the GUI toolkit sees it (needs a QGuiApplication).
class CGuiScreen : public IScreenInfo {
public:
    QSize PrimaryScreenSize() const override;
};

constexpr int MinimumScreenWidth = 1024;
constexpr int MinimumScreenHeight = 768;

// 0 when the program may start, otherwise the number of the text that explains the refusal:
// 10 without administrator rights (tested first), 11 on a screen narrower than 1024 or lower than 768.
int CheckStartConditions(const IUserIdentity &identity, const IScreenInfo &screen);

// The membership test behind CProcessIdentity, open for tests: root (effective uid 0) or one of the
// given group ids equals the id of the group "sudo" (sudoGid < 0: no such group on this system).
bool IsAdministratorIdentity(unsigned effectiveUid, const unsigned *groups, int groupCount, long sudoGid);
