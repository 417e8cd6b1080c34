// Holds back the program's timer work while a window waits for the window system.
#pragma once

// While one is held, the timers of the log popup and the main window do no work. A tick that
// falls in the hold is dropped, not queued: a timer that made up missed ticks would start a
// second round of work (a poll, an upload) right after a long one.
class CTimerHold {
public:
    CTimerHold();
    ~CTimerHold();
    CTimerHold(const CTimerHold&) = delete;
    CTimerHold& operator=(const CTimerHold&) = delete;
    static bool IsHeld();
};
