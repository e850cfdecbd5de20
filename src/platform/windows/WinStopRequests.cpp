#include <windows.h>

#include "platform/StopRequests.h"

namespace platform {

namespace {

HANDLE StopEvent = nullptr;

// Ctrl+C, Ctrl+Break, the console closing, logoff and shutdown: each is a stop request.
// The handler runs on a thread of its own; the program ends once it returns from these
// last three, so it waits a little for the stop to be carried out.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    SetEvent(StopEvent);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(5000);
    return TRUE;
}

}  // namespace

void InstallStopRequests() {
    if (StopEvent) return;
    StopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void RemoveStopRequests() {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

int StopRequestDescriptor() {
    return -1;
}

bool TakeStopRequests() {
    if (!StopEvent || WaitForSingleObject(StopEvent, 0) != WAIT_OBJECT_0) return false;
    ResetEvent(StopEvent);
    return true;
}

void WaitForStopRequest() {
    InstallStopRequests();
    if (StopEvent) WaitForSingleObject(StopEvent, INFINITE);
    ResetEvent(StopEvent);
}

}  // namespace platform
