#pragma once
// A file system that will not give one name to a new file: the one-step rename that names a new
// measurement fails there with an I/O error, for the life of the object; every other name is given as
// usual. A save of a new measurement under that name fails as on a broken disk.
#include "platform/filecalls.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

class TRefusedName {
public:
    explicit TRefusedName(const QString &path)
    {
        Name() = QFile::encodeName(path);
        TFileCallHooks hooks;
        hooks.RenameNoReplace = &Refuse;
        Old = SetFileCallHooks(hooks);
    }
    ~TRefusedName()
    {
        SetFileCallHooks(Old);
        Name().clear();
    }
    TRefusedName(const TRefusedName &) = delete;
    TRefusedName &operator=(const TRefusedName &) = delete;

private:
    static QByteArray &Name()
    {
        static QByteArray name;
        return name;
    }
    static int Refuse(const char *from, const char *to)
    {
        if (Name() == to) {
            errno = EIO;
            return -1;
        }
        return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    }
    TFileCallHooks Old;
};
