/* The version resource of Windows binaries, as Explorer's Details tab reads it.
 * Usage: version_info VERSION FILE...   (VERSION as "1.1.6") */
#include "../c_host/c_check.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* One text of the resource's English (Unicode) table, or "" when it has none. */
static const char* text_of(const void* info, const char* name) {
    char path[128];
    void* value = NULL;
    UINT length = 0;
    snprintf(path, sizeof path, "\\StringFileInfo\\040904B0\\%s", name);
    /* The text lies inside `info`, so it must be used before that block is freed. A missing entry
       gives "", which then fails its comparison instead of passing NULL to strcmp. */
    return VerQueryValueA(info, path, &value, &length) && length > 0 ? (const char*)value : "";
}

/* Checks one file's numeric version fields first, then its texts. A file without a readable
   resource counts as one failure and returns early, so main goes on to the next. */
static void check_file(const char* file, const char* version, unsigned major, unsigned minor, unsigned patch) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(file, &ignored);
    void* info = size > 0 ? malloc(size) : NULL;
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    const char* base = file;
    /* Keeps what follows the last separator of either kind: "out\bin/a.dll" gives "a.dll", a bare
       name stays whole. */
    for (const char* at = file; *at != '\0'; ++at) {
        base = *at == '\\' || *at == '/' ? at + 1 : base;
    }
    /* `info` is NULL when the size was 0 or malloc failed; `fixed` may be read only once all these
       tests have passed. */
    if (info == NULL || !GetFileVersionInfoA(file, 0, size, info) ||
        !VerQueryValueA(info, "\\", (void**)&fixed, &length) || length < sizeof *fixed) {
        fprintf(stderr, "%s: no version resource\n", file);
        ++failures;
        free(info);
        return;
    }
    /* Two 16-bit parts to a word: 1.1.6 gives 0x00010001 and 0x00060000, so the fourth part must
       be 0. */
    CHECK(fixed->dwFileVersionMS == (major << 16 | minor) && fixed->dwFileVersionLS == patch << 16);
    CHECK(fixed->dwProductVersionMS == fixed->dwFileVersionMS && fixed->dwProductVersionLS == fixed->dwFileVersionLS);
    CHECK(strcmp(text_of(info, "FileVersion"), version) == 0);
    CHECK(strcmp(text_of(info, "ProductVersion"), version) == 0);
    CHECK(strcmp(text_of(info, "ProductName"), "Vindrel") == 0);
    CHECK(strncmp(text_of(info, "FileDescription"), "Vindrel ", 8) == 0);
    CHECK(strncmp(text_of(info, "LegalCopyright"), "Copyright ", 10) == 0);
    CHECK(_stricmp(text_of(info, "OriginalFilename"), base) == 0);
    printf("%s: %s %s, %s\n", base, text_of(info, "ProductName"), text_of(info, "FileVersion"),
           text_of(info, "FileDescription"));
    free(info);
}

int main(int argc, char** argv) {
    unsigned major = 0, minor = 0, patch = 0;
    /* Text after the third number gets through here, but the string comparisons use the whole
       argument. */
    if (argc < 3 || sscanf(argv[1], "%u.%u.%u", &major, &minor, &patch) != 3) {
        fprintf(stderr, "usage: version_info VERSION FILE...\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        check_file(argv[i], argv[1], major, minor, patch);
    }
    /* Gives 0 or 1 whatever the count, keeping 2 for wrong usage. */
    return failures != 0;
}
