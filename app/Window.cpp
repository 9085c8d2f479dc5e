#include "app/Window.h"

#include "app/FactTable.h"

namespace sandpiper {

Field field_of(Fact box) {
    return fact_spec(fact_of(box)).field.value_or(Field::txtCurrentUser);
}

std::string Window::fact(Fact box) const {
    return text(field_of(box));
}

void Window::set_fact(Fact box, std::string_view value) {
    set_text(field_of(box), value);
}

}  // namespace sandpiper
