// A second thread for the encoder: started the first time it is asked for,
// then kept for the whole process, sleeping between jobs.  One job at a
// time; the thread that hands it over waits for it before the next.
#pragma once

namespace marvek {

// Whether a helper thread runs (starting it if need be): false where the
// platform has no threads here, the machine has one processor, or the
// thread could not be started.
bool helper_thread_ready();

// Hands job(argument) to the helper and returns at once.  Only after
// helper_thread_ready() returned true, and after the previous job was waited
// for.  What the caller wrote before is visible to the job.
void helper_thread_run(void (*job)(void*), void* argument);

// Returns when the job handed over last has returned; what it wrote is then
// visible to the caller.  True when it had not returned yet on the call.
bool helper_thread_wait();

}  // namespace marvek
