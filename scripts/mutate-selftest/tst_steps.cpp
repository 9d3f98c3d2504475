#include "steps.h"

#include <cstdio>

using namespace std::chrono_literals;

// Each check stops the test at the first that fails. The bound's edge (6000 ms)
// and negative waits are left untested on purpose: mutants there survive.
#define CHECK(x) \
    if (!(x)) { \
        std::printf("failed: %s\n", #x); \
        return 1; \
    }

int main()
{
    CHECK(stepsUntil(0, 10, 3) == 4);
    CHECK(stepsUntil(0, 9, 3) == 3);
    CHECK(stepsUntil(5, 5, 1) == 0);
    CHECK(withinBound(5000ms, "wait"));
    CHECK(!withinBound(6001ms, "wait"));
    CHECK(!withinBound(10ms, "a<b"));
    CHECK(stepsUntil(0, 5, 0) == -1); // last: a mutant that lets step 0 in hangs here
    return 0;
}
