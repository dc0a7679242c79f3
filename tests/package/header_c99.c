/* The public header compiles as strict C99. */
#include <TindrelWAVReporter.h>

int (*const entry)(const WavPathChar*, const WavPathChar*) = WAVReports;
const char* const version = TWR_VERSION_STRING;
