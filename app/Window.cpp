#include "app/Window.h"

namespace sandpiper {

Field field_of(Fact box) {
    switch (box) {
        case Fact::MakerView:
            return Field::MakerView;
        case Fact::txtModel:
            return Field::txtModel;
        case Fact::txtCpu:
            return Field::txtCpu;
        case Fact::txtMemory:
            return Field::txtMemory;
        case Fact::txtHardDisk:
            return Field::txtHardDisk;
        case Fact::txtOsName:
            return Field::txtOsName;
        case Fact::txtCurrentUser:
            return Field::txtCurrentUser;
    }
    return Field::txtCurrentUser;
}

std::string Window::fact(Fact box) const {
    return text(field_of(box));
}

void Window::set_fact(Fact box, std::string_view value) {
    set_text(field_of(box), value);
}

}  // namespace sandpiper
