#pragma once

// A foreground command's stop request: Ctrl+C or the system asking the program to end.
namespace cli {

// Called before any thread starts: from then on the requests wait for WaitForStopRequest
// instead of ending the process.
void PrepareStopRequest();
// Returns once a stop was requested.
void WaitForStopRequest();

}  // namespace cli
