/* A decode helper stuck in its start: it never says hello, and waits until it is ended. */
#include <windows.h>

int main(void) {
    for (;;) {
        Sleep(INFINITE);
    }
}
