// Test hooks of the registry: a write made to fail, or the process killed, half-way through
// writing the new file. Only tests include this header; the hook is process-wide.
#pragma once

enum class RegistryWriteFault {
    None,
    FailHalfWay,   // half the new text is written to the temporary file, then the write fails
    CrashHalfWay,  // half the new text is written, then the process kills itself (SIGKILL)
};

void SetRegistryWriteFaultForTesting(RegistryWriteFault fault);

// Clears the fault on destruction.
class CRegistryFaultScope {
public:
    explicit CRegistryFaultScope(RegistryWriteFault fault) { SetRegistryWriteFaultForTesting(fault); }
    ~CRegistryFaultScope() { SetRegistryWriteFaultForTesting(RegistryWriteFault::None); }
    CRegistryFaultScope(const CRegistryFaultScope&) = delete;
    CRegistryFaultScope& operator=(const CRegistryFaultScope&) = delete;
};
