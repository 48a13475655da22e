// The commands of the host, each taking its own arguments (after the command's name) and
// returning the process's exit code: 0 success, 1 a failed call, 2 bad usage.
#pragma once

#include <string>
#include <vector>

namespace numbrel {

inline constexpr int ExitSuccess = 0;
inline constexpr int ExitFailure = 1;
inline constexpr int ExitUsage = 2;

using Arguments = std::vector<std::string>;

int RunHost(const Arguments& arguments);

}  // namespace numbrel
