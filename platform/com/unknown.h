// IUnknown, the non-delegating unknown base with aggregation, and the module's live-object count.
//
// Reference-counting rules, enforced here once for every object of the project:
//  - an object is created with a count of 0 and gets its first reference from whoever asks for
//    an interface (QueryInterface or an explicit AddRef);
//  - the destructor of a counted class is never called directly: NonDelegatingRelease deletes
//    the object when the count reaches 0, after raising the count again ("stabilising" it) so that
//    AddRef/Release pairs made during destruction cannot delete it twice;
//  - an aggregated object (one created with a non-null outer unknown) forwards QueryInterface,
//    AddRef and Release of every interface except its inner (non-delegating) unknown to the
//    outer object, which owns the inner one through that inner unknown.
#pragma once

#include <atomic>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"

#ifdef _WIN32
// IUnknown, IClassFactory and their identifiers are the system's.
// The system's headers need windows.h first.
// clang-format off
#include <windows.h>
#include <unknwn.h>
// clang-format on
#else
inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IUnknown {
public:
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    ~IUnknown() = default;  // objects are destroyed through Release, never through an interface
};

class IClassFactory : public IUnknown {
public:
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                                                   void** ppv) = 0;
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;

protected:
    ~IClassFactory() = default;
};
#endif

// The inner unknown of an object. Its methods never delegate.
class INonDelegatingUnknown {
public:
    [[nodiscard]] virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

// Live objects and server locks of this module, for DllCanUnloadNow. Every CUnknown counts itself
// from construction to destruction.
class CModuleCounters {
public:
    static long LiveObjects() { return s_nObjects.load(std::memory_order_acquire); }
    static long ServerLocks() { return s_nLocks.load(std::memory_order_acquire); }
    static void LockServer(bool lock) { lock ? ++s_nLocks : --s_nLocks; }
    static bool CanUnload() { return LiveObjects() == 0 && ServerLocks() <= 0; }

private:
    friend class CUnknown;
    // One count per module, shared by all its objects: the state DllCanUnloadNow reports.
    static inline std::atomic<long> s_nObjects{
        0};  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
    static inline std::atomic<long> s_nLocks{
        0};  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
};

// Base of every counted object. Derived classes add their interfaces in
// NonDelegatingQueryInterface and forward their IUnknown methods with ORVALEN_DECLARE_IUNKNOWN.
class CUnknown : public INonDelegatingUnknown {
public:
    // pUnk is the outer unknown when the object is aggregated; null makes the object its own owner.
    explicit CUnknown(IUnknown* pUnk = nullptr);
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    // The controlling unknown: the outer object when aggregated, else this object's inner unknown.
    IUnknown* GetOwner() const { return m_pUnknown; }

    // The inner unknown seen as an IUnknown: what an aggregating outer object holds. Its
    // QueryInterface, AddRef and Release are the non-delegating ones.
    IUnknown* GetInnerUnknown() { return &m_inner; }

    // The current count, for tests and diagnostics only.
    ULONG RefCountForTesting() const { return static_cast<ULONG>(m_cRef.load()); }

protected:
    virtual ~CUnknown();

    // Hands out interface pointer p with a reference taken on it.
    static HRESULT GetInterface(IUnknown* p, void** ppv);

    std::atomic<long> m_cRef{0};

private:
    // IUnknown face of the non-delegating methods (the inner unknown of an aggregate).
    class CInnerUnknown final : public IUnknown {
    public:
        explicit CInnerUnknown(CUnknown* pOwner) : m_pOwner(pOwner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
        {
            return m_pOwner->NonDelegatingQueryInterface(riid, ppv);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return m_pOwner->NonDelegatingAddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return m_pOwner->NonDelegatingRelease(); }

    private:
        CUnknown* m_pOwner;
    };

    CInnerUnknown m_inner{this};
    IUnknown* m_pUnknown;
};

// Makes a class's IUnknown methods go to its controlling unknown (the outer object if aggregated).
#define ORVALEN_DECLARE_IUNKNOWN                                               \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override \
    {                                                                          \
        return GetOwner()->QueryInterface(riid, ppv);                          \
    }                                                                          \
    ULONG STDMETHODCALLTYPE AddRef() override                                  \
    {                                                                          \
        return GetOwner()->AddRef();                                           \
    }                                                                          \
    ULONG STDMETHODCALLTYPE Release() override                                 \
    {                                                                          \
        return GetOwner()->Release();                                          \
    }

// Interface pointer helpers in the style of the IID_PPV_ARGS macro.
template <typename T>
struct InterfaceTraits;  // specialised by ORVALEN_DECLARE_INTERFACE_IID: `static const IID& iid()`

#define ORVALEN_DECLARE_INTERFACE_IID(Interface, Iid)     \
    template <>                                           \
    struct InterfaceTraits<Interface> {                   \
        static constexpr const IID& iid() { return Iid; } \
    };

ORVALEN_DECLARE_INTERFACE_IID(IUnknown, IID_IUnknown)
ORVALEN_DECLARE_INTERFACE_IID(IClassFactory, IID_IClassFactory)
