// Keeps the process's memory, which holds passwords in clear while a profile is used, out of core
// dumps and away from other processes of the same user.
#pragma once

namespace platform {

// Core dumps off (RLIMIT_CORE 0, also for a core pattern that pipes to a handler) and the
// process not dumpable, which also refuses ptrace and /proc/PID/mem to the user's other
// processes. Called first thing in main, before any secret is read. False when a step failed.
bool HardenProcess();

} // namespace platform
