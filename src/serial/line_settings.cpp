#include "serial/line_settings.h"

const uint32_t g_baudRates[BAUD_RATE_COUNT] = {1200,  2400,   4800,   9600,   19200,
                                               38400, 57600, 115200, 128000, 256000};
const char* const g_baudTexts[BAUD_LIST_COUNT] = {"  1200", "  2400", "  4800", "  9600",
                                                  " 19200", " 38400", " 57600", "115200"};
const char* const g_parityTexts[3] = {" No", "Odd", "Even"};
const char* const g_stopBitsTexts[3] = {"  1", "1.5", "  2"};
