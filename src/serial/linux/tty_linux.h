// What the termios channel (serial/posix/) needs beyond POSIX, as Linux gives
// it: a port of the channel to another system replaces this folder.
#pragma once

#include <termios.h>

#include <cstdint>

// USB adapters otherwise hold a short reply back for up to 16 ms. Ports
// without the request (pseudo-terminals: ENOTTY) or drivers that refuse it
// still work, only slower.
void RequestLowLatency(int fd);

// Clears the parity modes Linux has beyond PARENB and PARODD (mark, space).
void ClearExtraParity(termios* tio);

// The event Wake() signals: a descriptor that poll() sees readable from the
// first signal until it is drained. -1 with errno set when none can be made.
int NewWakeFd();
void SignalWake(int fd);
// Takes the signals given so far; true when there was one.
bool DrainWake(int fd);
// Sleeps until fd is signalled (draining it) or micros have passed, to the
// microsecond; true when a signal ended it.
bool SleepOnWake(int fd, uint32_t micros);
