#include "platform/com/unknown.h"

#include <gtest/gtest.h>

#include "tests/platform/com/com_objects.h"

namespace {

// Creates a CThing the way a class factory does: the first reference comes from asking for an
// interface. Returns the interface asked for.
template <typename T>
T* CreateThing(int* pnDestroyed, IUnknown* pOuter = nullptr, REFIID riid = InterfaceTraits<T>::iid())
{
    auto* thing = new CThing(pOuter, pnDestroyed);
    void* pv = nullptr;
    EXPECT_EQ(thing->NonDelegatingQueryInterface(riid, &pv), S_OK);
    return static_cast<T*>(pv);
}

TEST(Unknown, QueryInterfaceHandsOutCountedInterfacesWithOneIdentity)
{
    int destroyed = 0;
    auto* thing = CreateThing<ITestThing>(&destroyed);
    EXPECT_EQ(thing->Value(), 7);

    ITestOther* other = nullptr;
    ASSERT_EQ(thing->QueryInterface(IID_ITestOther, reinterpret_cast<void**>(&other)), S_OK);
    EXPECT_EQ(other->Twice(), 14);

    // IUnknown asked through either interface is the same pointer: the object's identity.
    IUnknown* unk1 = nullptr;
    IUnknown* unk2 = nullptr;
    ASSERT_EQ(thing->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk1)), S_OK);
    ASSERT_EQ(other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk2)), S_OK);
    EXPECT_EQ(unk1, unk2);
    EXPECT_EQ(unk1->Release(), 3u);
    EXPECT_EQ(unk2->Release(), 2u);

    EXPECT_EQ(other->Release(), 1u);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(thing->Release(), 0u);
    EXPECT_EQ(destroyed, 1);
}

TEST(Unknown, QueryInterfaceRefusesUnknownIidsAndNullOut)
{
    int destroyed = 0;
    auto* thing = CreateThing<ITestThing>(&destroyed);
    void* pv = &destroyed;  // must be cleared on failure
    EXPECT_EQ(thing->QueryInterface(IID_IClassFactory, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(thing->QueryInterface(IID_ITestOther, nullptr), E_POINTER);
    EXPECT_EQ(thing->Release(), 0u);
    EXPECT_EQ(destroyed, 1);
}

TEST(Unknown, LiveObjectCounterFollowsConstructionAndDestruction)
{
    const long before = CModuleCounters::LiveObjects();
    int destroyed = 0;
    auto* a = CreateThing<ITestThing>(&destroyed);
    auto* b = CreateThing<ITestThing>(&destroyed);
    EXPECT_EQ(CModuleCounters::LiveObjects(), before + 2);
    EXPECT_FALSE(CModuleCounters::CanUnload());
    a->Release();
    EXPECT_EQ(CModuleCounters::LiveObjects(), before + 1);
    b->Release();
    EXPECT_EQ(CModuleCounters::LiveObjects(), before);
    EXPECT_EQ(destroyed, 2);
}

TEST(Unknown, ServerLocksKeepTheModuleLoaded)
{
    ASSERT_EQ(CModuleCounters::LiveObjects(), 0);
    EXPECT_TRUE(CModuleCounters::CanUnload());
    CModuleCounters::LockServer(true);
    CModuleCounters::LockServer(true);
    CModuleCounters::LockServer(false);
    EXPECT_EQ(CModuleCounters::ServerLocks(), 1);
    EXPECT_FALSE(CModuleCounters::CanUnload());
    CModuleCounters::LockServer(false);
    EXPECT_TRUE(CModuleCounters::CanUnload());
}

TEST(Unknown, ReferencesTakenDuringDestructionDoNotDestroyTwice)
{
    const long before = CModuleCounters::LiveObjects();
    int destroyed = 0;
    auto* raw = new CThing(nullptr, &destroyed);
    raw->m_bTouchSelfInDestructor = true;
    raw->AddRef();
    EXPECT_EQ(raw->Release(), 0u);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(CModuleCounters::LiveObjects(), before);
}

class AggregationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_nLiveBefore = CModuleCounters::LiveObjects();
        // Aggregation hands the outer object the inner unknown, and only that.
        auto* thing = new CThing(&m_outer, &m_nDestroyed);
        void* pv = nullptr;
        ASSERT_EQ(thing->NonDelegatingQueryInterface(IID_IUnknown, &pv), S_OK);
        m_outer.m_pInner = static_cast<IUnknown*>(pv);
        m_pThingObject = thing;
        m_outer.m_nQueryInterface = m_outer.m_nAddRef = m_outer.m_nRelease = 0;
    }
    void TearDown() override
    {
        if (m_outer.m_pInner != nullptr) m_outer.m_pInner->Release();
        EXPECT_EQ(m_nDestroyed, 1);
        EXPECT_EQ(CModuleCounters::LiveObjects(), m_nLiveBefore);
    }

    CSpyOuter m_outer;
    CThing* m_pThingObject = nullptr;
    int m_nDestroyed = 0;
    long m_nLiveBefore = 0;
};

TEST_F(AggregationTest, InnerInterfacesForwardEveryCallToTheOuterObject)
{
    ITestThing* thing = nullptr;
    ASSERT_EQ(m_outer.QueryInterface(IID_ITestThing, reinterpret_cast<void**>(&thing)), S_OK);
    EXPECT_EQ(thing->Value(), 7);
    EXPECT_EQ(m_outer.m_nQueryInterface, 1);
    EXPECT_EQ(m_outer.m_nAddRef, 1);  // the reference handed out is the outer object's
    EXPECT_EQ(m_pThingObject->RefCountForTesting(), 1u);

    thing->AddRef();
    thing->Release();
    EXPECT_EQ(m_outer.m_nAddRef, 2);
    EXPECT_EQ(m_outer.m_nRelease, 1);

    // Asking the inner object's interface for IUnknown gives the outer identity.
    IUnknown* identity = nullptr;
    ASSERT_EQ(thing->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, static_cast<IUnknown*>(&m_outer));
    EXPECT_EQ(m_outer.m_nQueryInterface, 2);
    identity->Release();

    // An interface the outer object does not expose is refused even though the inner one has it.
    void* pv = nullptr;
    EXPECT_EQ(thing->QueryInterface(IID_ITestOther, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(m_outer.m_nQueryInterface, 3);

    thing->Release();
    EXPECT_EQ(m_outer.m_cRef, 1);
    EXPECT_EQ(m_pThingObject->RefCountForTesting(), 1u);
    EXPECT_EQ(m_nDestroyed, 0);
}

TEST_F(AggregationTest, InnerUnknownDoesNotDelegate)
{
    IUnknown* inner = m_outer.m_pInner;
    EXPECT_EQ(inner, m_pThingObject->GetInnerUnknown());
    EXPECT_EQ(m_pThingObject->GetOwner(), static_cast<IUnknown*>(&m_outer));

    EXPECT_EQ(inner->AddRef(), 2u);
    EXPECT_EQ(m_pThingObject->RefCountForTesting(), 2u);
    EXPECT_EQ(inner->Release(), 1u);

    IUnknown* self = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&self)), S_OK);
    EXPECT_EQ(self, inner);
    self->Release();

    // The inner unknown also answers the inner object's interfaces, whose counts then belong to
    // the outer object.
    ITestOther* other = nullptr;
    ASSERT_EQ(inner->QueryInterface(IID_ITestOther, reinterpret_cast<void**>(&other)), S_OK);
    EXPECT_EQ(m_outer.m_nAddRef, 1);
    other->Release();

    EXPECT_EQ(m_outer.m_nQueryInterface, 0);
    EXPECT_EQ(m_outer.m_nRelease, 1);
    EXPECT_EQ(m_pThingObject->RefCountForTesting(), 1u);
}

TEST_F(AggregationTest, ReleasingTheInnerUnknownDestroysTheInnerObject)
{
    EXPECT_EQ(CModuleCounters::LiveObjects(), m_nLiveBefore + 1);
    EXPECT_EQ(m_outer.m_pInner->Release(), 0u);
    m_outer.m_pInner = nullptr;
    EXPECT_EQ(m_nDestroyed, 1);
    EXPECT_EQ(m_outer.m_nRelease, 0);
}

}  // namespace
