#pragma once

// Every call into the host platform the program makes is recorded here as one line of text,
// "Name(arg, arg, ...) -> result", so a test can compare what happened
// against a table of expected calls.

#include <string>
#include <vector>

namespace hostplatform {

void RecordCall(const std::string& call);
const std::vector<std::string>& CallLog();
void ClearCallLog();

// The calls in the log whose names are among `names`, in order: a test's
// view of just the calls it is about.
std::vector<std::string> CallsNamed(const std::vector<std::string>& names);

// Milliseconds of the host platform's time; Sleep advances it instead of waiting.
unsigned long long Now();

// Puts the whole host platform back to its starting state.
void ResetWorld();

} // namespace hostplatform
