#pragma once

// Which processor a thread runs on, for a thread started to work beside its creator.
namespace platform {

// The processor the calling thread runs on now, or -1 where the system does not say.
int CurrentProcessor();

// Moves the calling thread to another processor than Processor, among those the process may
// use, and leaves it free to move on from there. Some schedulers keep a new thread on its
// creator's processor for tens of milliseconds, even with other processors idle, so that
// a thread started to share a job of that length would only take turns with its creator.
// Does nothing when there is no other processor, or on systems other than Linux.
void LeaveProcessor(int Processor);

}  // namespace platform
