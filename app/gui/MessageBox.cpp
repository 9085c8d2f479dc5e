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

bool ask_ok_cancel(QWidget* parent, std::string_view question) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Sandpiper"),
                    QString::fromUtf8(question.data(), static_cast<qsizetype>(question.size())),
                    QMessageBox::Ok | QMessageBox::Cancel, parent);
    box.setWindowModality(Qt::ApplicationModal);
    box.button(QMessageBox::Ok)->setIcon(QIcon());
    box.button(QMessageBox::Cancel)->setIcon(QIcon());
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("キャンセル"));
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

}  // namespace sandpiper
