#pragma once
// The file call hooks of a test, installed for the time of a scope; the ones before come back at its end.
#include "platform/filecalls.h"

class TInstalledFileCallHooks {
public:
    explicit TInstalledFileCallHooks(const TFileCallHooks &hooks) : Old(SetFileCallHooks(hooks)) {}
    ~TInstalledFileCallHooks() { SetFileCallHooks(Old); }
    TInstalledFileCallHooks(const TInstalledFileCallHooks &) = delete;
    TInstalledFileCallHooks &operator=(const TInstalledFileCallHooks &) = delete;

private:
    TFileCallHooks Old;
};
