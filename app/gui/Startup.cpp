#include "app/gui/Startup.h"

#include <cstdio>
#include <cstdlib>

namespace sandpiper {

bool display_expected(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "-platform") return true;
    }
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

std::unique_ptr<Form1> start_up(InstanceLock& lock,
                                const std::function<void(std::string_view)>& tell) {
    switch (lock.acquire()) {
        case InstanceLock::Outcome::Acquired:
            break;
        case InstanceLock::Outcome::HeldByAnother:
            tell(kAlreadyRunning);
            return nullptr;
        case InstanceLock::Outcome::Unavailable:
            // Refusing would claim a second instance that nobody saw; the operator gets the
            // window and a line on why the test was not made.
            std::fprintf(stderr, "sandpiper: %s\n", lock.problem().toLocal8Bit().constData());
            break;
    }
    auto form = std::make_unique<Form1>();
    form->set_exit_hook([&lock] {
        lock.release();
        end_program_now();
    });
    form->Form_Load();
    return form;
}

}  // namespace sandpiper
