#pragma once

// While one lives, Qt giving up on its platform as the application object is
// made (a display that cannot be reached, say) ends the program with one line
// on standard error and status 1, where Qt would print its own lines for a
// developer and abort. What Qt says meanwhile is held, and passed on in its
// order as the object goes; from the platform plugin's own messages the line
// takes what is wrong. One at a time, on the thread that makes the application.
class PlatformStart
{
public:
    PlatformStart();
    ~PlatformStart();
    PlatformStart(const PlatformStart &) = delete;
    PlatformStart &operator=(const PlatformStart &) = delete;
};
