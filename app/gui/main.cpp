#include <QApplication>
#include <functional>
#include <memory>

#include "app/PlatformServices.h"
#include "app/Runs.h"
#include "app/gui/MessageBox.h"
#include "app/gui/Startup.h"
#include "remote/RegistryService.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    sandpiper::InstanceLock lock;
    const auto form = sandpiper::start_up(
        lock, [](std::string_view text) { sandpiper::show_message_box(nullptr, text); });
    if (!form) return 1;

    // The buttons' runs are bound here. The platform and the runs live as long as the window.
    sandpiper::PlatformServices platform(std::make_shared<sandpiper::NoRemoteConnector>());
    sandpiper::Runs runs(*form, platform.services());
    runs.bind_buttons([&form](sandpiper::Button button, std::function<void()> handler) {
        form->on_click(button, std::move(handler));
    });

    return app.exec();
}
