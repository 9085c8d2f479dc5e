#include "app/gui/MessageBox.h"

#include <QMessageBox>
#include <QString>

namespace sandpiper {

void show_message_box(QWidget* parent, std::string_view text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Sandpiper"),
                    QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                    QMessageBox::Ok, parent);
    // The runs wait on the box; nothing else of the program may be touched meanwhile.
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

}  // namespace sandpiper
