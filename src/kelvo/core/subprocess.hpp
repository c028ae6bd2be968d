#pragma once
// Child processes and durable file writes for the rendering code.
//
// run_program starts a program found through PATH (no shell is involved: the arguments reach
// the program exactly as given), reads its standard output and standard error to the end
// through pipes and waits for it. Standard input is connected to /dev/null. Strings with an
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

// What a program that ran to its end left behind.
struct ProcessResult {
    std::string out;      // its standard output
    std::string err;      // its standard error
    int exit_status = 0;  // the status it exited with (0 when a signal ended it)
    int signal = 0;       // the signal that ended it, or 0 when it exited

    bool succeeded() const { return exit_status == 0 && signal == 0; }
};

// Runs the program to its end. Throws SpawnError when the program cannot be started and
// UsageError(OS) when a pipe or the wait fails.
ProcessResult run_program(const std::string& program, const std::vector<std::string>& args);

// Creates or truncates the file (permission bits 0666 before the umask), writes the data,
// flushes it to the storage device and closes it. Failures throw UsageError(OS) with the
// system's error text; a partly written file stays in place.
void write_file_synced(const std::string& path, std::string_view data);

// The system's error text for an errno value.
std::string os_error_text(int error);

}  // namespace kelvo
