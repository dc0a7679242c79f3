/* A tiny host built against the installed package: consumer IN.wav OUT.txt */
#include <stdio.h>
#include <string.h>
#include <TindrelWAVReporter.h>

static void Widen(const char* s, WavPathChar* w) { /* ASCII paths only */
    while ((*w++ = (WavPathChar)(unsigned char)*s++) != 0) {}
}

int main(int argc, char** argv) {
    WavPathChar in[512], out[512];
    if (argc != 3 || strlen(argv[1]) >= 512 || strlen(argv[2]) >= 512) return 2;
    Widen(argv[1], in);
    Widen(argv[2], out);
    printf("TindrelWAVReporter %s\n", TWR_VERSION_STRING);
    return WAVReports(in, out) == 999 ? 0 : 1;
}
