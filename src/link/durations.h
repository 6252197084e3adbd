// Every time the tool waits for, in one place, each with why it is that long.
#pragma once

#include <cstdint>

// The identify poll while a run waits for the device: a boot loader listens
// only briefly after its reset, and 20 polls a second catch that without
// flooding a device that is still starting.
constexpr uint32_t POLL_INTERVAL_MS = 50;
// The reader sleeps out a reply's rest only when that is longer than this:
// a shorter sleep costs a wake-up of its own (tens of microseconds, more on
// a busy machine) and saves none.
constexpr uint64_t READER_MIN_SLEEP_US = 100;
// The longest the window's thread waits in one write: a sector the line does
// not take at once goes out in pieces between the window's messages.
constexpr uint32_t SECTOR_WRITE_PIECE_MS = 100;
// A write gives up once the line has had the time its bytes need plus this:
// a device that stops taking bytes ends a run instead of holding a thread.
constexpr uint32_t COMM_WRITE_MARGIN_MS = 1000;
// A device silent this long is not just slow: the status line says what to check.
constexpr uint32_t SILENCE_NOTICE_MS = 5000;
// The silence is counted in whole seconds: one notice a second is enough.
constexpr uint32_t SILENCE_RENOTICE_MS = 1000;
// Load lets the file dialog disappear before the file is read.
constexpr uint32_t LOAD_SETTLE_MS = 50;

// The command line.
// How long a device may stay silent by default (--timeout): long enough for
// the device to be reset by hand after the run has started.
constexpr double CLI_DEFAULT_TIMEOUT_S = 30.0;
// The longest --timeout taken: a day, beyond which a number is a typing error.
constexpr double CLI_MAX_TIMEOUT_S = 86400.0;
// How often a station's port looks at Ctrl-C between boards, where it waits on
// the port or the clock, which an interrupt does not end. (A run itself is
// woken by Ctrl-C and looks at its time-out only when that is due.)
constexpr int CLI_IDLE_CHECK_MS = 50;
// A station: a board is gone after this long without an identify reply
// (--gone-after): twenty polls, more than contacts drop out for.
constexpr double CLI_BOARD_GONE_S = 1.0;
// A station's port that cannot be opened, or whose process ended unseen, is
// tried again this often: an adapter plugged back in is found at once, without
// a busy loop.
constexpr double CLI_PORT_RETRY_S = 1.0;
// After Ctrl-C the runs of many ports have this long to close, as Close does,
// before they are killed: a run that does not close by then never will.
constexpr double CLI_STOP_GRACE_S = 10.0;
// The runner of many ports looks at Ctrl-C and the restarts due this often
// when no event arrives: events wake it at once.
constexpr int CLI_MANY_IDLE_MS = 100;
// Windows ends the program this long after a closed console's event at the
// latest; the run must be closed before that.
constexpr uint32_t CLI_CONSOLE_CLOSE_GRACE_MS = 4500;
// The table of many ports on a terminal is redrawn at most this often: more
// is flicker, and costs the runs their CPU.
constexpr double CLI_REDRAW_S = 0.1;
