#pragma once

// A program's stop requests from outside: SIGINT, SIGTERM and SIGHUP (on Windows Ctrl+C,
// Ctrl+Break, the console closing, logoff and shutdown). Once installed, a request no longer
// ends the program at once: it is noted, wakes WaitForStopRequest and makes
// StopRequestDescriptor readable, so the program can end in order. The signal handler only
// writes to a pipe, and system calls it interrupts are restarted; nothing is blocked, so
// programs started later get the usual handling.
namespace platform {

// Installs the handling; a second call does nothing.
void InstallStopRequests();
// The system's own handling again: a request ends the program at once.
void RemoveStopRequests();
// Readable while a request is pending (POSIX; -1 on Windows and before the handling is
// installed).
int StopRequestDescriptor();
// Takes the pending requests; true when there was one.
bool TakeStopRequests();
// Blocks until a request arrives (installing the handling first), and takes it.
void WaitForStopRequest();

}  // namespace platform
