#ifndef WAITFOR_H
#define WAITFOR_H

#include <functional>

// Runs the calling thread's event loop until done() holds or timeoutMs has
// passed; returns done(). It sleeps only until the next event arrives, so a
// test that waits thousands of times (churn, randomized sequences) is not
// slowed by the fixed polling step of QTRY_VERIFY. What makes done() true
// must therefore come with an event; for anything else, pollFor.
bool waitFor(const std::function<bool()> &done, int timeoutMs);

// Polls done() until it holds or timeoutMs has passed, without running any
// events; returns done(). For what another thread makes true without posting
// an event (a thread ending), and for waits that must leave queued slot calls
// queued.
bool pollFor(const std::function<bool()> &done, int timeoutMs);

#endif // WAITFOR_H
