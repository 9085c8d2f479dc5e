#include <QApplication>

#include "app/gui/MessageBox.h"
#include "app/gui/Startup.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    sandpiper::InstanceLock lock;
    const auto form = sandpiper::start_up(
        lock, [](std::string_view text) { sandpiper::show_message_box(nullptr, text); });
    if (!form) return 1;

    // The buttons' runs are bound here.

    return app.exec();
}
