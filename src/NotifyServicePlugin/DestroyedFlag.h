#ifndef DESTROYEDFLAG_H
#define DESTROYEDFLAG_H

#include <QtGlobal>

// Tells a call out of an object that the object was destroyed inside it,
// nested calls out included: a member of the object, whose destructor marks
// every scope under way. After that a scope touches only its own state.
class DestroyedFlag
{
public:
    DestroyedFlag() = default;
    ~DestroyedFlag()
    {
        if (m_innermost)
            *m_innermost = true;
    }

    // Around one call out; nested scopes hand the news outwards as they end.
    class Scope
    {
    public:
        explicit Scope(DestroyedFlag &flag)
            : m_flag(flag)
            , m_outer(flag.m_innermost)
        {
            flag.m_innermost = &m_gone;
        }
        ~Scope()
        {
            if (!m_gone)
                m_flag.m_innermost = m_outer;
            else if (m_outer)
                *m_outer = true;
        }

        bool gone() const { return m_gone; }

    private:
        Q_DISABLE_COPY(Scope)

        DestroyedFlag &m_flag;
        bool *const m_outer;
        bool m_gone = false;
    };

private:
    Q_DISABLE_COPY(DestroyedFlag)

    bool *m_innermost = nullptr;
};

#endif // DESTROYEDFLAG_H
