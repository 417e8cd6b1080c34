// The benchmark's switch for the hold of the data socket at the end of a store.
#pragma once

void SetHoldAtClose(bool bHold);
