#ifndef OWNEDNAME_H
#define OWNEDNAME_H

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Plugin names as the service keeps them past the call that gave them. A
// QStringLiteral's characters (on Qt 5 its header too) live in the module
// that made it, and every copy of it shares them: once that plugin is
// unloaded, any read of a kept copy faults. So a string without an
// allocation of its own (a literal, or QString::fromRawData) is copied; a
// heap string, which owns its characters already, is kept as it is, at the
// cost of one test.

inline bool ownsCharacters(const QString &name)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Literal and raw data have no header at all.
    return name.data_ptr().isMutable() || name.isNull();
#else
    // Literal and raw data have a header with nothing allocated.
    return const_cast<QString &>(name).data_ptr()->isMutable() || name.isNull();
#endif
}

// In place, so that a heap name costs no more than the test.
inline void ownCharacters(QString &name)
{
    if (Q_UNLIKELY(!ownsCharacters(name)))
        name = QString(name.constData(), name.size());
}

inline QString ownedName(const QString &name)
{
    QString owned = name;
    ownCharacters(owned);
    return owned;
}

// Leaves a list whose names all own their characters untouched (and shared).
inline void ownNames(QStringList &names)
{
    for (int i = 0; i < int(names.size()); ++i) {
        if (Q_UNLIKELY(!ownsCharacters(names.at(i))))
            ownCharacters(names[i]);
    }
}

#endif // OWNEDNAME_H
