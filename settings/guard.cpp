/*
 * Runs a callable and turns whatever it throws into a text, which is shown once the first try
 * block is over.
 */
#include "settings/guard.h"

#include "settings/Ucommon.h"
#include "settings/messagesink.h"
#include "settings/oserror.h"

#include <cstdio>
#include <exception>

bool RunGuarded(const std::function<void()> &body) noexcept
{
    QString text;
    try {
        body();
        return true;
    } catch (const EOSError &e) {
        text = e.Text;
    } catch (const std::exception &e) {
        text = QString::fromLocal8Bit(e.what());
    } catch (...) {
        text = LoadText(1125);
    }
    // Showing the text must not throw out of a handler either.
    try {
        ShowMessageBox(text);
    } catch (...) {
        // Last resort: an exception leaving this noexcept function would end the program.
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    }
    return false;
}
