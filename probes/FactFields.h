#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sandpiper {

// The facts the probes write, named after the window's boxes that show them; the runs hand
// the probes the survey's result to write them into.
enum class Fact { MakerView, txtModel, txtCpu, txtMemory, txtHardDisk, txtOsName, txtCurrentUser };
// How many boxes the probes write; txtCurrentUser is the last.
inline constexpr std::size_t kFactBoxCount = static_cast<std::size_t>(Fact::txtCurrentUser) + 1;

class FactFields {
  public:
    virtual ~FactFields() = default;
    virtual std::string fact(Fact box) const = 0;
    virtual void set_fact(Fact box, std::string_view text) = 0;
};

}  // namespace sandpiper
