// Load and unload hooks of the Windows DLL. There is no class library to
// register with here, and nothing of the analysis runs at load.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
