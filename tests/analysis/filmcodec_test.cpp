// The codec choice of a new film: its captions, Motion JPEG preselected, OK with the choice, CANCEL and
// Esc without one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>

#include "analysis/Ufmfilmcodec.h"
#include "settings/ALControls.h"
#include "settings/Ucommon.h"

namespace {
// Runs the dialog and, once it is up, lets `act` answer it.
std::optional<AviCodec> Answer(const std::function<void(TfmFilmCodec *)> &act)
{
    // The timer is queued before the call that blocks, so it fires once the dialog's own event
    // loop runs and answers from inside it. The lambda holds its own copy of act.
    QTimer::singleShot(0, [act] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *form = qobject_cast<TfmFilmCodec *>(w); form && form->isVisible())
                act(form);
    });
    return ChooseFilmCodec(nullptr);
}
} // namespace

TEST(FilmCodecDialog, MotionJpegPreselectedOkCancelAndEsc)
{
    {
        // This form is never shown and is gone at the end of the block, so Answer can't pick it up
        // later.
        TfmFilmCodec form;
        EXPECT_EQ(form.lCodec->text(), LoadText(30140));
        EXPECT_EQ(form.alrbnFullFrames->text(), "Full frames (uncompressed)");
        EXPECT_EQ(form.alrbnMotionJpeg->text(), "Motion JPEG");
        EXPECT_EQ(form.albnOK->text(), LoadText(301));
        EXPECT_EQ(form.albnCancel->text(), LoadText(225));
        EXPECT_TRUE(form.alrbnMotionJpeg->isChecked());
        EXPECT_EQ(form.Chosen(), AviCodec::MotionJpeg);
        const QString dir = qEnvironmentVariable("ZIRA_BUILD_DIR");
        EXPECT_TRUE(form.grab().save(QDir(dir).filePath("film_codec.png")));
    }
    // No button is chosen first, so OK returns the preselected codec.
    EXPECT_EQ(Answer([](TfmFilmCodec *f) { f->albnOK->click(); }), AviCodec::MotionJpeg);
    EXPECT_EQ(Answer([](TfmFilmCodec *f) {
                  f->alrbnFullFrames->click();
                  f->albnOK->click();
              }),
              AviCodec::Uncompressed);
    EXPECT_EQ(Answer([](TfmFilmCodec *f) { f->albnCancel->click(); }), std::nullopt);
    // The key goes straight to the dialog, whatever has the focus. sendEvent returns after
    // delivery, so an event on the stack is enough.
    EXPECT_EQ(Answer([](TfmFilmCodec *f) {
                  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                  QApplication::sendEvent(f, &esc);
              }),
              std::nullopt);
}
