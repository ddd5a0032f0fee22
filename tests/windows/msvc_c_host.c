/* A C host as MSVC builds one: compiled for the MSVC ABI, linked against Vindrel.lib and
 * kernel32 only, without any C runtime (so without the mingw one the DLL was built with).
 * Usage: msvc_c_host PICTURE   (a picture holding one QR code)
 * Prints "version", "init", "blank" and "code" lines; exits 0 when every answer is right. */
#include "vindrel/vindrel.h"

/* The few kernel32 functions used, declared here: no Windows headers without a C runtime. */
typedef void* HANDLE;
__declspec(dllimport) HANDLE __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(HANDLE file, const void* bytes, unsigned long count,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) char* __stdcall GetCommandLineA(void);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
#define STD_OUTPUT_HANDLE ((unsigned long)-11)

static int failures;
static int codes;
static char codeText[256];
static char codeFormat[64];
static unsigned char blank[640 * 480];

static unsigned long length_of(const char* text) {
    unsigned long length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    return length;
}

static int same(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

static void print(const char* text) {
    unsigned long written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length_of(text), &written, 0);
}

static void expect(int condition, const char* what) {
    if (!condition) {
        print("check failed: ");
        print(what);
        print("\n");
        ++failures;
    }
}

static void copy(char* to, unsigned long size, const char* from) {
    unsigned long i = 0;
    for (; from[i] != '\0' && i + 1 < size; ++i) {
        to[i] = from[i];
    }
    to[i] = '\0';
}

static void on_code(const qr_code* code, void* user) {
    (void)user;
    ++codes;
    copy(codeText, sizeof codeText, code->text);
    copy(codeFormat, sizeof codeFormat, code->format);
}

/* The first argument: what follows the program's name, its quotes taken off. */
static const char* first_argument(void) {
    char* line = GetCommandLineA();
    char* end;
    if (*line == '"') {
        for (++line; *line != '\0' && *line != '"'; ++line) {
        }
        line += *line == '"';
    } else {
        for (; *line != '\0' && *line != ' ' && *line != '\t'; ++line) {
        }
    }
    for (; *line == ' ' || *line == '\t'; ++line) {
    }
    if (*line == '"') {
        ++line;
    }
    for (end = line; *end != '\0' && *end != '"'; ++end) {
    }
    *end = '\0';
    return line;
}

void HostMain(void) {
    const char* picture = first_argument();
    void* gateway = qr_create_gateway();
    char* version;
    int status;
    expect(gateway != 0, "a gateway is made");

    version = qr_get_current_version(gateway);
    expect(version != 0 && same(version, "Vindrel_1.1.6"), "the version text");
    print("version ");
    print(version != 0 ? version : "(none)");
    print("\n");
    qr_clear_db(gateway, 0);

    /* No camera 7 under wine: a status and a reason, no exception. */
    status = qr_gateway_try_init(gateway, 1, false, false, 0, 0, 0, 0, 7);
    expect(status == 1, "try-init on an absent camera gives 1");
    expect(length_of(qr_last_error_utf8()) > 0, "and says why");
    print("init ");
    print(qr_last_error_utf8());
    print("\n");

    /* Pictures read in the DLL's helper process: a blank one holds no code, the file one. */
    expect(qr_read_image(blank, 640, 480, 640, QR_PIXELS_GRAY, false, on_code, 0) == 0, "a blank picture");
    print("blank ok\n");
    expect(qr_read_image_file(picture, false, on_code, 0) == 1, "one code in the picture file");
    expect(codes == 1 && same(codeFormat, "QRCode"), "a QR code");
    print("code ");
    print(codeText);
    print("\n");

    expect(qr_destroy_gateway(gateway) == 0, "destroyed");
    ExitProcess(failures != 0);
}
