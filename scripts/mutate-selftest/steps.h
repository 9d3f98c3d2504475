/*
 * Declares a step count and a wait check, both stateless.
 */
#pragma once

#include <chrono>
#include <string>

int stepsUntil(int from, int to, int step);
bool withinBound(std::chrono::milliseconds wait, const std::string &label);
