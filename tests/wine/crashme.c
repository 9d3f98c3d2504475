/* A Windows program that crashes as it starts: the Windows check runs it to
   prove that it still tells a program's own crash under Wine. */
#include <stdio.h>

int main(void)
{
    volatile int *nowhere = (int *)8;
    puts("crashing");
    fflush(stdout);
    return *nowhere;
}
