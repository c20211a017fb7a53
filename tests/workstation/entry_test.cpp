// Start-up checks of the workstation: who may start it, on which screen, and what a refusal shows.
#include "workstation/Ufmsplash.h"
#include "settings/entrychecks.h"
#include "workstation/programentry.h"

#include <gtest/gtest.h>

namespace {
struct FakeIdentity : IUserIdentity {
    bool Admin = true;
    bool IsAdministrator() const override { return Admin; }
};
struct FakeScreen : IScreenInfo {
    QSize Size;
    QSize PrimaryScreenSize() const override { return Size; }
};
} // namespace

TEST(EntryChecks, RefusalTextByIdentityAndScreen)
{
    struct Case {
        bool admin;
        QSize screen;
        int text;
    } cases[] = {
        {false, {1280, 1024}, 10}, // not an administrator
        {false, {800, 600}, 10},   // administrator rights are tested first
        {true, {1023, 768}, 11},   // one pixel too narrow
        {true, {1024, 767}, 11},   // one pixel too low
        {true, {768, 1024}, 11},   // a portrait screen is too narrow
        {true, {}, 11},            // no screen at all
        {true, {1024, 768}, 0},
        {true, {1920, 1080}, 0},
    };
    for (const Case &c : cases) {
        FakeIdentity id;
        id.Admin = c.admin;
        FakeScreen screen;
        screen.Size = c.screen;
        EXPECT_EQ(CheckStartConditions(id, screen), c.text)
            << "admin " << c.admin << " screen " << c.screen.width() << "x" << c.screen.height();
    }
}

TEST(EntryChecks, AdministratorIsRootOrSudoMember)
{
    const unsigned groups[] = {100, 27, 1000};
    const unsigned others[] = {100, 1000};
    EXPECT_TRUE(IsAdministratorIdentity(0, nullptr, 0, -1));          // root, even without a sudo group
    EXPECT_TRUE(IsAdministratorIdentity(1000, groups, 3, 27));         // member of sudo
    EXPECT_FALSE(IsAdministratorIdentity(1000, others, 2, 27));        // not a member
    EXPECT_FALSE(IsAdministratorIdentity(1000, groups, 3, -1));        // no sudo group on the system
    EXPECT_FALSE(IsAdministratorIdentity(1000, groups, 0, 27));        // empty group list
}

TEST(EntryChecks, RefusalIsShownAndNoWindowIsBuilt)
{
    for (int width : {1023, 1024}) {
        FakeIdentity id;
        FakeScreen screen;
        screen.Size = QSize(width, 768);
        QStringList shown;
        const int rc = StartWorkstation(id, screen, [&shown](const QString &t) { shown << t; });
        if (width == 1023) {
            EXPECT_EQ(rc, 1);
            ASSERT_EQ(shown.size(), 1);
            EXPECT_EQ(shown[0], QString::fromUtf8(
                "To initiate the program the screen resolution should not be below 1024х768."));
            EXPECT_EQ(fmSplash, nullptr);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_TRUE(shown.isEmpty());
            ASSERT_NE(fmSplash, nullptr);
            EXPECT_TRUE(fmSplash->isVisible());
            delete fmSplash;
            EXPECT_EQ(fmSplash, nullptr);
        }
    }
    FakeIdentity user;
    user.Admin = false;
    FakeScreen big;
    big.Size = QSize(1280, 1024);
    QString text;
    EXPECT_EQ(StartWorkstation(user, big, [&text](const QString &t) { text = t; }), 1);
    EXPECT_EQ(text, QStringLiteral("To initiate the program administrator rights are required."));
}
