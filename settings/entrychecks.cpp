/*
 * Decides whether the program may start, from two facts fetched through the interfaces.
 * CheckStartConditions asks for the identity first and reads the screen only when that passes.
 * CProcessIdentity gathers the ids from the system and leaves the decision to
 * IsAdministratorIdentity, which makes no system calls.
 */
#include "settings/entrychecks.h"

#include <QGuiApplication>
#include <QScreen>

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <vector>

bool IsAdministratorIdentity(unsigned effectiveUid, const unsigned *groups, int groupCount, long sudoGid)
{
    if (effectiveUid == 0)
        return true;
    if (sudoGid < 0)
        return false;
    for (int i = 0; i < groupCount; ++i)
        if (groups[i] == static_cast<unsigned>(sudoGid))
            return true;
    return false;
}

bool CProcessIdentity::IsAdministrator() const
{
    // getgrnam_r: the reentrant form, with a buffer that grows until the entry fits.
    long sudoGid = -1;
    std::vector<char> buffer(1024);
    for (;;) {
        group entry{};
        group *found = nullptr;
        const int rc = getgrnam_r("sudo", &entry, buffer.data(), buffer.size(), &found);
        // The buffer doubles from 1024 bytes up to 1 MiB; an entry that still does not fit leaves
        // sudoGid at -1, so only root passes.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // A missing group is no error: rc is 0 and found stays null.
        if (rc == 0 && found)
            sudoGid = static_cast<long>(found->gr_gid);
        break;
    }
    std::vector<gid_t> groups;
    // A size of 0 only asks for the number of groups; the second call fills the list, and its
    // failure empties it.
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        groups.resize(count);
        const int got = getgroups(count, groups.data());
        groups.resize(got > 0 ? got : 0);
    }
    // The effective group counts as a membership as well.
    groups.push_back(getegid());
    std::vector<unsigned> ids(groups.begin(), groups.end());
    return IsAdministratorIdentity(static_cast<unsigned>(geteuid()), ids.data(), int(ids.size()), sudoGid);
}

QSize CGuiScreen::PrimaryScreenSize() const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    // The windows are laid out in logical pixels: a scaled screen offers fewer of them.
    return screen->geometry().size();
}

int CheckStartConditions(const IUserIdentity &identity, const IScreenInfo &screen)
{
    if (!identity.IsAdministrator())
        return 10;
    const QSize size = screen.PrimaryScreenSize();
    // Without a screen the default QSize is -1 x -1, so this test refuses with 11 as well.
    if (size.width() < MinimumScreenWidth || size.height() < MinimumScreenHeight)
        return 11;
    return 0;
}
