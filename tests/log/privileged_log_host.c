/* A plain C host that switches the log on and writes a line, then says whether it ran
 * with raised privileges (the kernel's secure-execution flag). */
#include <stdio.h>
#include <sys/auxv.h>

#include "vindrel/vindrel.h"

/* Under AddressSanitizer: its leak check cannot stop the threads of a setuid process
 * (and the environment that would switch it off is not read there); leaks are not what
 * this host is about. Unused in other builds. */
__attribute__((used, visibility("default"))) const char* __asan_default_options(void);
const char* __asan_default_options(void) {
    return "detect_leaks=0";
}

int main(void) {
    void* gateway = qr_create_gateway();
    qr_logs_enable(gateway, 1);
    qr_set_timeout(gateway, 7);
    qr_destroy_gateway(gateway);
    printf("secure %lu\n", getauxval(AT_SECURE));
    return 0;
}
