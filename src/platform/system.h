#pragma once
// What each system answers in its own way, for platform.cpp (not for other callers).
#include <string>

namespace platform {

// The running executable's full path as the system gives it; "" when it cannot tell.
std::string system_executable_path();

// The documents folder a test set (set_documents_dir), or "" for the system's own.
std::string documents_dir_override();

} // namespace platform
