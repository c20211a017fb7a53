#pragma once
// A status line that names a folder: "<head><path>" (the head a caption such as "Patients base: "). Where
// the line is too narrow for the whole path, the START of the path is left out and an ellipsis at its place
// says so ("Patients base: …/Clinic/December_2026"): the last folders, the ones a doctor knows, stay in
// view, whole where they fit. The whole path shows on hover.
#include <QLabel>

class QFontMetrics;

// The line as it fits width pixels in fm: the whole line when it fits; else the head, an ellipsis and as
// many whole trailing folders of the path as fit ("…/Clinic/December_2026"); else the end of the last
// folder after the ellipsis ("…ber_2026").
QString PathLineText(const QString &head, const QString &path, const QFontMetrics &fm, int width);

// A label showing PathLineText at its own width and font, again at every change of either; its tooltip is
// the whole path.
class TPathLine : public QLabel {
    Q_OBJECT
public:
    explicit TPathLine(QWidget *parent = nullptr);
    void SetPathLine(const QString &head, const QString &path);
    QString Head() const { return FHead; }
    QString Path() const { return FPath; }

protected:
    void resizeEvent(QResizeEvent *e) override;
    void changeEvent(QEvent *e) override;

private:
    void Refit();
    QString FHead, FPath;
};
