// Linked into every test program: no test may reach the user's registry. Tests that need one
// make their own and set ORVALEN_REGISTRY themselves; every other program, and every program a
// test starts, gets a file of the build tree. Set before main, and only when not already set.
#include <cstdlib>

namespace {

const bool s_bRegistrySet = [] {
    setenv("ORVALEN_REGISTRY", ORVALEN_TEST_REGISTRY, 0);
    return true;
}();

}  // namespace
