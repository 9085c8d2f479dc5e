#include "app/Runs.h"

#include <utility>

#include "app/Messages.h"
#include "app/Summary.h"
#include "app/WindowRoutines.h"
#include "software/SoftwareInventory.h"

namespace sandpiper {

Runs::Runs(Window& window, RunServices services)
    : window_(window),
      services_(std::move(services)),
      inventory_(std::make_unique<SoftwareInventory>()) {
    inventory_->set_views(services_.uninstall_views);
}

Runs::~Runs() {
    Close_Database_Slots();
}

EventPump Runs::pump() {
    return [this] { window_.process_events(); };
}

void Runs::Clear_Run() {
    sandpiper::Clear_Run(window_, TargetAddress_);
    shown_ = SurveyResult{};
}

void Runs::Copy_Summary() {
    // The address as it stands in its box now, edited since the search or not.
    const std::string typed = window_.text(Field::txtJyoKen);
    if (!window_.set_clipboard(Summary_Text(typed, as_shown(shown_, window_)))) {
        window_.message_box(kClipboardFailedMessage);
    }
    window_.focus(Field::txtJyoKen);
}

void Runs::Exit() {
    if (services_.exit_program) services_.exit_program();
}

void Runs::Close_Database_Slots() {
    if (database_) {
        database_->Close();
        database_.reset();
    }
    if (workspace_ != nullptr) {
        workspace_->Close();
        workspace_ = nullptr;
    }
}

}  // namespace sandpiper
