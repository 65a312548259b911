#pragma once

// Steps run as the unprivileged user nobody, in a child process (Linux).

#include <functional>

namespace solvane::test {

// Runs `step` in a child process as nobody and returns its result (0 to
// 255), or -1 if the child could not become nobody or did not end normally.
int runAsNobody(const std::function<int()>& step);

}  // namespace solvane::test
