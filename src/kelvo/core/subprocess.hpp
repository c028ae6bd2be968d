#pragma once
// Child processes and durable file writes for the rendering code.
//
// run_capture starts a program found through PATH (no shell is involved: the arguments reach
// the program exactly as given), reads its standard output to the end through a pipe and
// waits for it. Standard input and standard error are connected to /dev/null. The exit
// status is not examined: a program that fails reports whatever it wrote. Strings with an
// embedded NUL are refused with UsageError(Value) "embedded null byte".
#include <string>
#include <string_view>
#include <vector>

#include "kelvo/core/errors.hpp"

namespace kelvo {

// A program that could not be started (not found, not executable, out of processes).
struct SpawnError : UsageError {
    SpawnError(std::string program_, int error_);
    std::string program;
    int error;  // errno value of the failed start
};

// The program's standard output. Throws SpawnError when the program cannot be started and
// UsageError(OS) when the pipe or the wait fails.
std::string run_capture(const std::string& program, const std::vector<std::string>& args);

// Creates or truncates the file (permission bits 0666 before the umask), writes the data,
// flushes it to the storage device and closes it. Failures throw UsageError(OS) with the
// system's error text; a partly written file stays in place.
void write_file_synced(const std::string& path, std::string_view data);

// The system's error text for an errno value.
std::string os_error_text(int error);

}  // namespace kelvo
