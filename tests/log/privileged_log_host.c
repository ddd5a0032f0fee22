/* A plain C host that switches the log on and writes a line, then says whether it ran
 * with raised privileges (the kernel's secure-execution flag). */
#include <stdio.h>
#include <sys/auxv.h>

#include "vindrel/vindrel.h"

int main(void) {
    void* gateway = qr_create_gateway();
    qr_logs_enable(gateway, 1);
    qr_set_timeout(gateway, 7);
    qr_destroy_gateway(gateway);
    printf("secure %lu\n", getauxval(AT_SECURE));
    return 0;
}
