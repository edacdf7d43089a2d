#include "platform/com/comptr.h"

#include <gtest/gtest.h>

#include <utility>

#include "tests/platform/com/com_objects.h"

namespace {

class ComPtrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pObject = new CThing(nullptr, &m_nDestroyed);
        m_pThing = m_pObject;
    }
    // References held on the object, read without changing them.
    ULONG Refs() const { return m_pObject->RefCountForTesting(); }

    int m_nDestroyed = 0;
    CThing* m_pObject = nullptr;
    ITestThing* m_pThing = nullptr;
};

TEST_F(ComPtrTest, ConstructionTakesAReferenceAndDestructionDropsIt)
{
    {
        ComPtr<ITestThing> p(m_pThing);
        EXPECT_EQ(Refs(), 1u);
        EXPECT_EQ(p.Get(), m_pThing);
        EXPECT_EQ(p->Value(), 7);
    }
    EXPECT_EQ(m_nDestroyed, 1);
}

TEST_F(ComPtrTest, CopyAddsAndMoveTransfers)
{
    ComPtr<ITestThing> a(m_pThing);
    ComPtr<ITestThing> b = a;
    EXPECT_EQ(Refs(), 2u);
    ComPtr<ITestThing> c = std::move(a);
    EXPECT_EQ(Refs(), 2u);
    EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): a moved-from ComPtr is empty
    EXPECT_TRUE(c == b);

    ComPtr<ITestThing> d;
    d = c;
    EXPECT_EQ(Refs(), 3u);
    d = std::move(b);
    EXPECT_EQ(Refs(), 2u);
    d = nullptr;
    EXPECT_EQ(Refs(), 1u);
    EXPECT_TRUE(d == nullptr);
    c.Reset();
    EXPECT_EQ(m_nDestroyed, 1);
}

TEST_F(ComPtrTest, SelfAssignmentKeepsTheObject)
{
    ComPtr<ITestThing> a(m_pThing);
    ComPtr<ITestThing>& alias = a;
    a = alias;
    EXPECT_EQ(Refs(), 1u);
    a = std::move(alias);
    EXPECT_EQ(Refs(), 1u);
    EXPECT_EQ(a.Get(), m_pThing);
    EXPECT_EQ(m_nDestroyed, 0);
}

TEST_F(ComPtrTest, AssigningAnotherObjectReleasesTheFirst)
{
    int otherDestroyed = 0;
    ComPtr<ITestThing> a(m_pThing);
    a = ComPtr<ITestThing>(new CThing(nullptr, &otherDestroyed, 3));
    EXPECT_EQ(m_nDestroyed, 1);
    EXPECT_EQ(a->Value(), 3);
    a.Reset();
    EXPECT_EQ(otherDestroyed, 1);
}

TEST_F(ComPtrTest, AdoptDetachAndOutParameterSlots)
{
    m_pThing->AddRef();
    ComPtr<ITestThing> a = ComPtr<ITestThing>::Adopt(m_pThing);
    EXPECT_EQ(Refs(), 1u);

    ITestThing* raw = a.Detach();
    EXPECT_FALSE(a);
    EXPECT_EQ(Refs(), 1u);

    ComPtr<ITestThing> b(raw);
    raw->Release();
    ITestThing** slot = b.ReleaseAndGetAddressOf();
    EXPECT_EQ(m_nDestroyed, 1);
    EXPECT_EQ(*slot, nullptr);
}

TEST_F(ComPtrTest, CopyToHandsOutAnExtraReference)
{
    ComPtr<ITestThing> a(m_pThing);
    ITestThing* out = nullptr;
    ASSERT_EQ(a.CopyTo(&out), S_OK);
    EXPECT_EQ(out, m_pThing);
    EXPECT_EQ(Refs(), 2u);
    out->Release();
    EXPECT_EQ(a.CopyTo(nullptr), E_POINTER);

    ComPtr<ITestThing> empty;
    out = m_pThing;
    ASSERT_EQ(empty.CopyTo(&out), S_OK);
    EXPECT_EQ(out, nullptr);
}

TEST_F(ComPtrTest, AsQueriesAnotherInterface)
{
    ComPtr<ITestThing> a(m_pThing);
    ComPtr<ITestOther> other;
    ASSERT_EQ(a.As(&other), S_OK);
    EXPECT_EQ(other->Twice(), 14);
    EXPECT_EQ(Refs(), 2u);

    ComPtr<IClassFactory> factory;
    EXPECT_EQ(a.As(&factory), E_NOINTERFACE);
    EXPECT_FALSE(factory);

    ComPtr<IClassFactory> none;
    EXPECT_EQ(ComPtr<ITestThing>().As(&none), E_POINTER);
}

TEST_F(ComPtrTest, FailedAsReleasesWhatTheTargetHeld)
{
    ComPtr<ITestThing> a(m_pThing);
    ComPtr<ITestOther> target;
    ASSERT_EQ(a.As(&target), S_OK);
    EXPECT_EQ(Refs(), 2u);

    CSpyOuter refuser;  // offers IUnknown only
    ComPtr<IUnknown> source(&refuser);
    EXPECT_EQ(source.As(&target), E_NOINTERFACE);
    EXPECT_FALSE(target);
    EXPECT_EQ(Refs(), 1u);
    source.Reset();
    EXPECT_EQ(refuser.m_cRef, 1);
}

TEST_F(ComPtrTest, ConvertsToABaseInterface)
{
    ComPtr<ITestThing> a(m_pThing);
    ComPtr<IUnknown> unk = a;
    EXPECT_EQ(Refs(), 2u);
    EXPECT_EQ(unk.Get(), static_cast<IUnknown*>(m_pThing));
}

}  // namespace
