// ComPtr<T>: owns one reference on a COM interface. Copy adds a reference, move transfers it,
// destruction releases it. The only way this project holds interface references outside the
// objects that count them.
#pragma once

#include <concepts>
#include <utility>

#include "platform/com/unknown.h"

template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference on p.
    explicit ComPtr(T* p) : m_p(p)
    {
        if (m_p) m_p->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.m_p) {}
    ComPtr(ComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    // From a pointer to a derived interface or class: the same object, one more reference.
    template <typename U>
    requires std::convertible_to<U*, T*> ComPtr(const ComPtr<U>& other) : ComPtr(static_cast<T*>(other.Get()))
    {
    }
    ~ComPtr() { Reset(); }

    // Copy-and-swap: assigning a pointer to itself adds a reference before dropping one.
    ComPtr& operator=(const ComPtr& other)  // NOLINT(bugprone-unhandled-self-assignment,cert-oop54-cpp)
    {
        ComPtr(other).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept
    {
        ComPtr(std::move(other)).Swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t)
    {
        Reset();
        return *this;
    }

    // Adopts a reference that the caller already owns (no AddRef).
    static ComPtr Adopt(T* p)
    {
        ComPtr c;
        c.m_p = p;
        return c;
    }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    // Releases the held reference and returns the slot for an out-parameter (T**).
    T** ReleaseAndGetAddressOf()
    {
        Reset();
        return &m_p;
    }
    // Hands a new reference to an out-parameter, keeping this one: *pp is null when this is empty.
    HRESULT CopyTo(T** pp) const
    {
        if (pp == nullptr) return E_POINTER;
        *pp = m_p;
        if (m_p) m_p->AddRef();
        return S_OK;
    }
    // Gives up ownership without releasing.
    [[nodiscard]] T* Detach() { return std::exchange(m_p, nullptr); }

    void Reset()
    {
        if (T* p = std::exchange(m_p, nullptr)) p->Release();
    }
    void Swap(ComPtr& other) noexcept { std::swap(m_p, other.m_p); }

    // QueryInterface for another interface U; the result is empty on failure and hr is returned.
    template <typename U>
    HRESULT As(ComPtr<U>* out) const
    {
        if (!m_p) return E_POINTER;
        return m_p->QueryInterface(InterfaceTraits<U>::iid(),
                                   reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.m_p == b.m_p; }
    friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.m_p == nullptr; }

private:
    T* m_p = nullptr;
};
