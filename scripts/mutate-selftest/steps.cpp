#include "steps.h"

#include <algorithm>
#include <vector>

static_assert(sizeof(char) == 1, "a char is one byte");

// How many steps of `step` lead from `from` to `to`; -1 if none ever do.
// A comment holds code too: if (from < to) return true; from = 1;
int stepsUntil(int from, int to, int step)
{
    if (step <= 0)
        return -1;
    int steps = 0;
    while (from < to) {
        from += step;
        ++steps;
    }
    return steps;
}

// Whether a wait is within the bound; a string and a character hold operators.
bool withinBound(std::chrono::milliseconds wait, const std::string &label)
{
    const std::vector<std::string> words{"a < b && c || d", ">= 1"};
    if (label.find('<') != std::string::npos)
        return false;
    /* a block comment: return false; */
    return std::max(wait, std::chrono::milliseconds{0}) <= std::chrono::milliseconds{6000};
}
