// A real Orvalen mixer for the tool's tests: one input pin, unconnected, reached through its
// IOrvalenControl as the tool reaches it. Values set on it can be read back at once.
#pragma once

#include <gtest/gtest.h>

#include "filter/filter.h"
#include "layers/orvalen_control.h"
#include "platform/com/comptr.h"

namespace orvalen_test {

class MixerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HRESULT hr = S_OK;
        CUnknown* pUnknown = CFilter::CreateInstance(nullptr, &hr);
        ASSERT_TRUE(pUnknown != nullptr && SUCCEEDED(hr));
        m_pMixer = ComPtr<CFilter>(static_cast<CFilter*>(pUnknown));
        ASSERT_EQ(S_OK, m_pMixer->QueryInterface(IID_IOrvalenControl,
                                                 reinterpret_cast<void**>(control.ReleaseAndGetAddressOf())));
    }

    ComPtr<IOrvalenControl> control;

private:
    ComPtr<CFilter> m_pMixer;
};

}  // namespace orvalen_test
