/*
 * Sets and reads a line's rate as a plain number through termios2 ioctls.
 */
#include "serial/linux/line_rate_linux.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

int SetLineRate(int fd, uint32_t rate) {
  struct termios2 tio;
  if (::ioctl(fd, TCGETS2, &tio) != 0) return -1;
  tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  // BOTHER, in the output and the shifted input field, makes the kernel use c_ospeed and c_ispeed.
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = rate;
  tio.c_ospeed = rate;
  return ::ioctl(fd, TCSETS2, &tio) == 0 ? 0 : -1;
}

int GetLineRate(int fd, uint32_t* rate) {
  struct termios2 tio;
  if (::ioctl(fd, TCGETS2, &tio) != 0) return -1;
  *rate = tio.c_ospeed;
  return 0;
}
