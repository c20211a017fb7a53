#include "settings/programstart.h"

#include "settings/messagesink.h"

#include <cstdio>
#include <cstring>

bool UnattendedRun(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--unattended") == 0)
            return true;
    return false;
}

void ReportStartRefusal(const char *program, const QString &text, bool unattended)
{
    std::fprintf(stderr, "%s: %s\n", program, text.toLocal8Bit().constData());
    if (!unattended)
        DeliverMessage(MessageKind::Message, text);
}
