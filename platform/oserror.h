#pragma once
// The one exception type for failures of files, the device and the reconstruction library.
// It carries the text the user sees ("Reading file %s error." formatted with the path, "VEXO: ...").
#include <QString>
#include <stdexcept>

class EOSError : public std::runtime_error {
public:
    explicit EOSError(const QString &text) : std::runtime_error(text.toStdString()), Text(text) {}
    const QString Text;
};
