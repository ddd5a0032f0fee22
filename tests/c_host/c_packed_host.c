/* A host that includes the header under a packing of its own: the structures keep the
 * library's layout (a mismatch crashes in the callbacks, so it is caught here, when the
 * host is compiled). */
#pragma pack(push, 1)
#include "vindrel/vindrel.h"
#pragma pack(pop)

#include <stddef.h>
#include <stdio.h>

_Static_assert(offsetof(qr_code, text_length) == sizeof(const char*), "qr_code.text_length packed");
_Static_assert(offsetof(qr_code, format) % _Alignof(const char*) == 0, "qr_code.format packed");
_Static_assert(offsetof(qr_code, corners) == offsetof(qr_code, format) + sizeof(const char*), "qr_code.corners");
_Static_assert(sizeof(qr_code) % _Alignof(const char*) == 0, "qr_code's size packed");
_Static_assert(sizeof(qr_camera_info) == sizeof(int) + 64, "qr_camera_info");

/* The packing the host set before the header is its own again after it. */
#pragma pack(push, 1)
#include "vindrel/vindrel.h"
struct host_packed {
    char c;
    int i;
};
#pragma pack(pop)
_Static_assert(sizeof(struct host_packed) == 5, "the host's packing lost");

int main(void) {
    qr_camera_info cameras[2];
    printf("cameras %d\n", qr_list_cameras(NULL, cameras, 2));
    return 0;
}
