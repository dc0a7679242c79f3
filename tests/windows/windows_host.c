/* A host of the Windows DLL: loads it, finds WAVReports by name and by
 * ordinal 1, calls it with wide paths (one holding a non-ASCII character the
 * ANSI code page has), compares the report with the Linux report of the same
 * file line for line, and reads the version record back.
 *
 * usage: windows_host DLL INPUT.wav LINUX-REPORT.txt
 * The Linux report must be of the input copied to "caf\u00e9.wav". */
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

typedef int(__cdecl* Entry)(const wchar_t*, const wchar_t*);

static int passed, failed;

static void Check(int ok, const char* what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        printf("FAILED: %s\n", what);
    }
}

static wchar_t* Widen(const char* s) {
    int n = MultiByteToWideChar(CP_ACP, 0, s, -1, NULL, 0);
    wchar_t* w = malloc(sizeof(wchar_t) * (size_t)n);
    MultiByteToWideChar(CP_ACP, 0, s, -1, w, n);
    return w;
}

/* The whole file, with "\r\n" turned into "\n"; *crlf tells whether every line end was "\r\n". */
static char* ReadText(const wchar_t* path, int* crlf) {
    FILE* f = _wfopen(path, L"rb");
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    char* raw = malloc((size_t)size + 1);
    size_t got = fread(raw, 1, (size_t)size, f);
    fclose(f);
    char* text = malloc(got + 1);
    size_t n = 0, bare = 0;
    for (size_t i = 0; i < got; ++i) {
        if (raw[i] == '\r' && i + 1 < got && raw[i + 1] == '\n') continue;
        if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r')) ++bare;
        text[n++] = raw[i];
    }
    text[n] = 0;
    free(raw);
    if (crlf) *crlf = bare == 0;
    return text;
}

/* Compares line by line, skipping the Filename line, which names the input in each platform's narrow form. */
static int SameReport(char* a, char* b) {
    char* ctxA = NULL;
    char* ctxB = NULL;
    char* la = strtok_r(a, "\n", &ctxA);
    char* lb = strtok_r(b, "\n", &ctxB);
    for (; la && lb; la = strtok_r(NULL, "\n", &ctxA), lb = strtok_r(NULL, "\n", &ctxB)) {
        if (strncmp(la, "  Filename:", 11) == 0 && strncmp(lb, "  Filename:", 11) == 0) continue;
        if (strcmp(la, lb) != 0) {
            printf("  windows: %s\n  linux:   %s\n", la, lb);
            return 0;
        }
    }
    return la == NULL && lb == NULL;
}

/* Calls the entry with standard error sent to a file, and checks the one line
 * it wrote there (CR LF or LF). The DLL and this program share the C runtime,
 * so its standard error is ours. */
static void CheckErrorLine(Entry entry, const wchar_t* input, const wchar_t* output, const char* expected,
                           const char* what) {
    fflush(stderr);
    int saved = _dup(2);
    FILE* capture = _wfopen(L"stderr.txt", L"w+b");
    _dup2(_fileno(capture), 2);
    int result = entry(input, output);
    fflush(stderr);
    _dup2(saved, 2);
    _close(saved);
    fclose(capture);
    char* text = ReadText(L"stderr.txt", NULL);
    int ok = result == 999 && text && strcmp(text, expected) == 0;
    if (!ok) printf("  expected: %s  got:      %s\n", expected, text ? text : "(nothing)");
    Check(ok, what);
    free(text);
}

static void CheckString(const void* info, const wchar_t* name, const wchar_t* expected) {
    wchar_t query[128];
    swprintf(query, 128, L"\\StringFileInfo\\040904B0\\%ls", name);
    wchar_t* value = NULL;
    UINT length = 0;
    int ok = VerQueryValueW(info, query, (void**)&value, &length) && wcscmp(value, expected) == 0;
    char what[160];
    snprintf(what, sizeof what, "version string %ls", name);
    Check(ok, what);
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: windows_host DLL INPUT.wav LINUX-REPORT.txt\n");
        return 2;
    }
    wchar_t* dllPath = Widen(argv[1]);
    HMODULE dll = LoadLibraryW(dllPath);
    Check(dll != NULL, "LoadLibraryW");
    if (!dll) return 1;
    Entry byName = (Entry)(void*)GetProcAddress(dll, "WAVReports");
    Entry byOrdinal = (Entry)(void*)GetProcAddress(dll, MAKEINTRESOURCEA(1));
    Check(byName != NULL, "WAVReports found by name");
    Check(byOrdinal == byName, "ordinal 1 is WAVReports");
    if (!byName) return 1;

    const wchar_t* input = L"caf\u00e9.wav";
    Check(CopyFileW(Widen(argv[2]), input, FALSE), "copy the input to a non-ASCII name");
    DeleteFileW(L"report.txt");
    Check(byName(input, L"report.txt") == 999, "a successful call returns 999");
    int crlf = 0;
    char* report = ReadText(L"report.txt", &crlf);
    Check(report != NULL, "the report was written");
    char* linux = ReadText(Widen(argv[3]), NULL);
    Check(linux != NULL, "the Linux report can be read");
    if (report && linux) {
        Check(crlf, "text mode ends every report line with CR LF");
        char expectedName[64];
        char ansi[32];
        WideCharToMultiByte(CP_ACP, 0, input, -1, ansi, sizeof ansi, NULL, NULL);
        snprintf(expectedName, sizeof expectedName, "  Filename:               %s\n", ansi);
        Check(strstr(report, expectedName) != NULL, "the Filename line holds the ANSI form of the path");
        Check(SameReport(report, linux), "the report matches the Linux report line for line");
    }
    Check(byName(L"missing.wav", L"other.txt") == 999, "a failed call returns 999");
    Check(GetFileAttributesW(L"other.txt") == INVALID_FILE_ATTRIBUTES, "a failed call writes no report");
    Check(byName(NULL, NULL) == 999, "null paths return 999");

    /* Inputs that are not files on a disk are refused at once, like a missing file. */
    CheckErrorLine(byName, L"missing.wav", L"other.txt", "Error: Could not open file 'missing.wav'\n",
                   "a missing input's line");
    CheckErrorLine(byName, L"NUL", L"other.txt", "Error: Could not open file 'NUL'\n", "NUL is refused");
    CheckErrorLine(byName, L"CONIN$", L"other.txt", "Error: Could not open file 'CONIN$'\n",
                   "the console is refused");
    HANDLE pipe = CreateNamedPipeW(L"\\\\.\\pipe\\twr-host", PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096,
                                   4096, 0, NULL);
    Check(pipe != INVALID_HANDLE_VALUE, "a named pipe to read from");
    CheckErrorLine(byName, L"\\\\.\\pipe\\twr-host", L"other.txt",
                   "Error: Could not open file '\\\\.\\pipe\\twr-host'\n", "a named pipe is refused");
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
    Check(GetFileAttributesW(L"other.txt") == INVALID_FILE_ATTRIBUTES, "no refused input wrote a report");

    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(dllPath, &handle);
    Check(size > 0, "the DLL has a version record");
    if (size > 0) {
        void* info = malloc(size);
        GetFileVersionInfoW(dllPath, 0, size, info);
        VS_FIXEDFILEINFO* fixed = NULL;
        UINT length = 0;
        Check(VerQueryValueW(info, L"\\", (void**)&fixed, &length) && fixed->dwFileVersionMS == 0x00010000 &&
                  fixed->dwFileVersionLS == 0x00000001 && fixed->dwProductVersionMS == 0x00010000 &&
                  fixed->dwProductVersionLS == 0x00000001,
              "file and product version 1.0.0.1");
        WORD* translation = NULL;
        Check(VerQueryValueW(info, L"\\VarFileInfo\\Translation", (void**)&translation, &length) &&
                  translation[0] == 0x0409 && translation[1] == 1200,
              "language 0x0409, code page 1200");
        CheckString(info, L"FileDescription", L"TindrelWAVReporter DLL");
        CheckString(info, L"FileVersion", L"1.0.0.1");
        CheckString(info, L"InternalName", L"TindrelWAVReporter");
        CheckString(info, L"OriginalFilename", L"TindrelWAVReporter.DLL");
        CheckString(info, L"ProductName", L"TindrelWAVReporter Dynamic Link Library");
        CheckString(info, L"ProductVersion", L"1.0.0.1");
    }
    FreeLibrary(dll);
    printf("windows host: %d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
