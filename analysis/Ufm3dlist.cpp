#include "analysis/Ufm3dlist.h"

#include <QCloseEvent>
#include <QVBoxLayout>

#include "measurement/Upatientdata.h"

Tfm3DList::Tfm3DList(TIzmerPanel *panel, QWidget *parent) : QWidget(parent, Qt::Window), Panel(panel)
{
    setObjectName(QStringLiteral("fm3DList"));
    setWindowTitle(QStringLiteral("fm3DList"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(640, 480);
    lDescription = new QLabel(this);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lDescription);
    layout->addStretch();
}

Tfm3DList::~Tfm3DList() = default;

void Tfm3DList::DetachPanel()
{
    Panel = nullptr;
}

void Tfm3DList::Key3D(int) {}

void Tfm3DList::RebuildLists() {}

void Tfm3DList::closeEvent(QCloseEvent *event)
{
    if (TIzmerPanel *p = Panel) {
        Panel = nullptr;
        p->View3DShown = false;
        p->View3D = nullptr;
        p->UpdateInfoTexts();
        p->update();
    }
    event->accept();
}
