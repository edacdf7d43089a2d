#include "platform/d3d9/d3d9_testing.h"
#include "platform/win/win_testing.h"
#include "tests/compositor/render_device_fixture.h"

DeviceLeakCheck::DeviceLeakCheck()
    : m_nObjects(LiveD3D9ObjectCountForTesting()), m_nWindows(LiveWindowCountForTesting())
{
}

void DeviceLeakCheck::ExpectNoneLeft() const
{
    EXPECT_EQ(m_nObjects, LiveD3D9ObjectCountForTesting());
    EXPECT_EQ(m_nWindows, LiveWindowCountForTesting());
}
