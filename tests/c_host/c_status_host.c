/* A plain C11 host that scans with the preview on where no display may be reached,
 * using only the functions that never throw. Prints one line,
 *   init=N scan=N continuous=N error=TEXT
 * and then scans once more without the preview: "after=N text=TEXT". Exits 0 unless
 * the library ended it. */
#include "vindrel/vindrel.h"

#include <stdio.h>

int main(void) {
    char text[64] = "";
    int init;
    int scan;
    int continuous;
    void* gateway = qr_create_gateway();

    init = qr_gateway_try_init(gateway, 2, false, true, 10, 10, 320, 240, 0);
    scan = qr_try_start_normal(gateway);
    printf("init=%d scan=%d ", init, scan);
    continuous = qr_try_start_continous(gateway);
    printf("continuous=%d error=%s\n", continuous, qr_last_error_utf8());

    init = qr_gateway_try_init(gateway, 5, false, false, 0, 0, 0, 0, 0);
    scan = init == 0 ? qr_try_start_normal(gateway) : init;
    qr_copy_barcode_data_utf8(gateway, text, sizeof text);
    printf("after=%d text=%s\n", scan, text);
    qr_destroy_gateway(gateway);
    return 0;
}
