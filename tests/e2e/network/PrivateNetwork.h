#pragma once

#include <functional>
#include <string>

namespace sandpiper::e2e {

// Runs `body` as the first process of new network, process and mount namespaces, with the
// loopback interface up and a /proc of their own, and gives back its exit code. Its
// addresses and port 137 collide with nothing else on the machine, and when it ends,
// however it ends, the kernel ends every process it started. Needs root.
int run_in_private_network(const char* program, const std::function<int()>& body);

// The run's temporary folder, made before `body` starts and removed after it ends, also
// when it dies.
const std::string& test_folder();

// Names a folder outside the run's folder that the body's end should remove; should the
// body die before it can, it is removed after it.
void note_leftover(const std::string& folder);

}  // namespace sandpiper::e2e
