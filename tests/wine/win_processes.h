/* Counting processes from a Windows test host. */
#ifndef VINDREL_TEST_WIN_PROCESSES_H
#define VINDREL_TEST_WIN_PROCESSES_H

#include <windows.h>
/* After windows.h, which it needs. */
#include <tlhelp32.h>

/* Processes of this executable name alive now; only the children of `parent` unless it
 * is 0; -1 when they cannot be listed. */
static int CountProcesses(const char* name, DWORD parent) {
    int count = 0;
    PROCESSENTRY32 entry;
    HANDLE all = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (all == INVALID_HANDLE_VALUE) {
        return -1;
    }
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(all, &entry); more; more = Process32Next(all, &entry)) {
        count += _stricmp(entry.szExeFile, name) == 0 && (parent == 0 || entry.th32ParentProcessID == parent);
    }
    CloseHandle(all);
    return count;
}

#endif
