#ifndef NAMEPREFETCH_H
#define NAMEPREFETCH_H

#include <QString>
#include <QtGlobal>

// Asks the processor for a name's header (its reference count) and its first
// characters ahead of use. A push to many subscribers copies each name for
// the container, whose locked count update waits for the name's line: with
// 100,000 subscribers that line is no longer in any cache. A hint only: it
// never faults and changes nothing but timing.
inline void prefetchName(const QString &name)
{
#if defined(Q_CC_GNU) || defined(Q_CC_CLANG)
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    __builtin_prefetch(const_cast<QString &>(name).data_ptr().d_ptr(), 1);
#else
    __builtin_prefetch(const_cast<QString &>(name).data_ptr(), 1);
#endif
    __builtin_prefetch(name.constData());
#else
    Q_UNUSED(name)
#endif
}

#endif // NAMEPREFETCH_H
