// The count of holds on the timers' work; the one user-interface thread is its only user.
#include "widgets/TimerHold.h"

namespace {

int g_nTimerHolds = 0;

} // namespace

CTimerHold::CTimerHold() {
    ++g_nTimerHolds;
}
CTimerHold::~CTimerHold() {
    --g_nTimerHolds;
}
bool CTimerHold::IsHeld() {
    return g_nTimerHolds > 0;
}
