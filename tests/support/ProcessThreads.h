#ifndef PROCESSTHREADS_H
#define PROCESSTHREADS_H

#include <QStringList>

// The threads of this process as the operating system lists them, by id, so
// that a test can see a worker thread really end (not only its QThread).
namespace ProcessThreads {

// False where the platform offers no list; the others then return nothing.
bool available();
QStringList ids();
int count();

} // namespace ProcessThreads

#endif // PROCESSTHREADS_H
