// The system's Direct3D 9 and user32 give no count of their live objects and windows, so the
// tests on the system's device cannot check for leaks: the Linux build of the same tests does.
#include "tests/compositor/render_device_fixture.h"

DeviceLeakCheck::DeviceLeakCheck() = default;

void DeviceLeakCheck::ExpectNoneLeft() const {}
