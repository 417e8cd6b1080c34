// Process hardening over setrlimit and prctl.
#include "platform/ProcessHardening.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace platform {

bool HardenProcess() {
    const rlimit noCore{0, 0};
    const bool bNoCore = ::setrlimit(RLIMIT_CORE, &noCore) == 0;
    // A core pattern that starts with "|" ignores RLIMIT_CORE; a process that is not dumpable
    // gets no core even then (suid_dumpable aside, which only root sets).
    const bool bNotDumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
    return bNoCore && bNotDumpable;
}

} // namespace platform
