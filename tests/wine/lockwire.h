#pragma once
// What the Windows tests and the lock server (lockserver.cpp) say to each other
// about a simulated lock: one line of text each way. Plain C++, built for both.
//
// Requests, each answered by "ok" and any values, or by "error" and a reason:
//   start OPTIONS        a new lock; answers "ok PORT" (e.g. COM12), and PORT is
//                        the lock's ID in the requests below
//   options ID OPTIONS   replaces its options
//   send ID HEX          bytes of the lock's own, now
//   hangup ID            the line hangs up;  hungup ID: "ok 0" or "ok 1"
//   unread ID            "ok N": the bytes it sent or owes that the port has not read
//   received ID          "ok HEX": every byte it has received
//   commands ID          "ok HEX HEX ...": the commands, without their CR
//   clear ID             forgets what it received
//   lightsave ID         "ok 0" or "ok 1";  time ID: "ok HH:MM:SS"
//   stop ID              the lock goes away, and its port with it
// OPTIONS are words KEY=VALUE; texts travel as hexadecimal, so a line is one line.

#include "simlock.h"

#include <optional>
#include <string>
#include <vector>

namespace lockwire {

std::string hex(const std::string &bytes);
std::optional<std::string> unhex(const std::string &text);
std::vector<std::string> words(const std::string &line);

std::string optionsText(const locksim::Options &options);
// nullopt when a word is not understood.
std::optional<locksim::Options> parseOptions(const std::vector<std::string> &words, std::size_t from);

} // namespace lockwire
