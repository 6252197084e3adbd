// Line rates through the kernel's termios2 interface, which takes any rate,
// not only the B-constants. Kept apart: <asm/termbits.h> clashes with glibc's
// <termios.h>, so no file can include both.
#pragma once

#include <cstdint>

// Sets both directions to rate; the rest of the line state stays as it is.
// 0, or -1 with errno set.
int SetLineRate(int fd, uint32_t rate);

// The output rate the driver reports (what it actually set, for drivers that
// round). 0, or -1 with errno set.
int GetLineRate(int fd, uint32_t* rate);
