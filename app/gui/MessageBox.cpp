#include "app/gui/MessageBox.h"

#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

namespace sandpiper {

void show_message_box(QWidget* parent, std::string_view text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Sandpiper"),
                    QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                    QMessageBox::Ok, parent);
    // The runs wait on the box; nothing else of the program may be touched meanwhile.
    box.setWindowModality(Qt::ApplicationModal);
    // Some styles put a picture on dialog buttons; the box shows none at all.
    box.button(QMessageBox::Ok)->setIcon(QIcon());
    box.exec();
}

}  // namespace sandpiper
