#pragma once
// A link kept by what may outlive the object it names: once the object has
// gone (or has let go of its links first), the link reads as none.

#include <memory>

template <class T>
class KLifetimeRef;

// Held by the object itself; a copy of the object is an object of its own.
template <class T>
class KLifetime {
public:
    explicit KLifetime(T *self) : m_self(std::make_shared<T *>(self)) {}
    KLifetime(const KLifetime &) = delete;
    KLifetime &operator=(const KLifetime &) = delete;
    // Every link reads as none from here on.
    void expire() { m_self.reset(); }

private:
    friend class KLifetimeRef<T>;
    std::shared_ptr<T *> m_self;
};

// T names its KLifetime member m_self and befriends KLifetimeRef<T>.
template <class T>
class KLifetimeRef {
public:
    KLifetimeRef() = default;
    KLifetimeRef(T *object)
    {
        if (object)
            m_self = object->m_self.m_self;
    }
    T *get() const
    {
        const std::shared_ptr<T *> self = m_self.lock();
        return self ? *self : nullptr;
    }
    void reset() { m_self.reset(); }

private:
    std::weak_ptr<T *> m_self;
};
