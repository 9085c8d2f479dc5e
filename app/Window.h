#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "software/ProgramList.h"

namespace sandpiper {

// The address box takes at most this many characters, in both windows.
inline constexpr int kAddressMaxLength = 15;

// The titles of the program list's columns, the item text's first.
inline constexpr std::array<std::string_view, 5> kListColumnTitles = {
    "№", "Program Name", "Version", "Install Date", "Product ID"};

// Every text box of the main window. The names are fixed; two are romanised Japanese:
// txtJyoKen (jyoken = condition) is the address box, the search condition, and txtNokori
// (nokori = remaining) shows the batch rows not yet started.
enum class Field {
    txtJyoKen,
    MakerView,
    txtModel,
    txtCpu,
    txtMemory,
    txtHardDisk,
    txtOsName,
    txtCurrentUser,
    txtName,
    txtPosition,
    txtNokori,
    txtTotal,  // the last field: kFieldCount counts up to it
};
// How many fields there are; an array indexed by Field has this size.
inline constexpr std::size_t kFieldCount = static_cast<std::size_t>(Field::txtTotal) + 1;

enum class Button { Command1, cmdCopy, Command2, Command3, Command4, Command5 };

// The main window as the runs see it. Form1 implements it with Qt widgets; the headless
// window of sandpiper-cli and of the tests implements it without a display. The runs touch
// nothing else of the toolkit. It shows a survey's result (see ShownSurvey); nothing reads
// a result back from it.
class Window : public ProgramList {
  public:
    virtual std::string text(Field field) const = 0;
    virtual void set_text(Field field, std::string_view text) = 0;

    virtual bool is_enabled(Button button) const = 0;
    virtual void set_enabled(Button button, bool enabled) = 0;
    // Whether the window itself accepts input; Finish_Run copies it onto the run buttons.
    virtual bool window_enabled() const = 0;

    virtual void show_window() = 0;
    virtual void set_caption(std::string_view caption) = 0;
    virtual std::string caption() const = 0;
    virtual void focus(Field field) = 0;

    // A modal box with one OK button, no icon and the title "Sandpiper"; returns when closed.
    virtual void message_box(std::string_view text) = 0;
    // A modal box with OK and Cancel ("キャンセル"), no icon, the title "Sandpiper"; true
    // for OK. A window with nobody to ask (the command line's) answers OK.
    virtual bool confirm(std::string_view question) {
        (void)question;
        return true;
    }
    // Puts plain text on the clipboard; false when the clipboard could not be written.
    virtual bool set_clipboard(std::string_view text) = 0;
    // Shows next to the address box the address that the host name typed into it resolved
    // to; empty when it resolved to nothing.
    virtual void show_resolved_address(std::string_view address) { (void)address; }
    // The list's rows in the order it shows them, each by the order it was added in; empty
    // while that is the order shown.
    virtual std::vector<int> row_order() const { return {}; }
};

}  // namespace sandpiper
