#pragma once
// Queued calls between the window's thread and the lock thread pass through
// Qt's event queue, whose mutex lives inside Qt's libraries. ThreadSanitizer
// sees only instrumented code, so it cannot tell that what one thread did
// before it queued a call happens before the other thread runs it. These two
// calls say so, at the two ends of each hand-over (channel: the object the
// calls are queued to or from). In any other build they are nothing.

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
inline void handOverSent(const void *channel)
{
    __tsan_release(const_cast<void *>(channel));
}
inline void handOverReceived(const void *channel)
{
    __tsan_acquire(const_cast<void *>(channel));
}
#else
inline void handOverSent(const void *) { }
inline void handOverReceived(const void *) { }
#endif
