#ifndef WAITFOR_H
#define WAITFOR_H

#include <functional>

// Runs the calling thread's event loop until done() holds or timeoutMs has
// passed; returns done(). It sleeps only until the next event arrives, so a
// test that waits thousands of times (churn, randomized sequences) is not
// slowed by the fixed polling step of QTRY_VERIFY.
bool waitFor(const std::function<bool()> &done, int timeoutMs);

#endif // WAITFOR_H
