// Reading a registry file, and one change of it, as the file grows: n classes of three keys each
// (the class, its InprocServer32 and a Pins subkey), written as the registry writes them, then
// the same keys in a scrambled order (subkeys before their parents, classes out of order), which
// the reader must put back into tree order. The time per key should not grow with n.
//   build/bench/registry/bench_registry
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "platform/com/registry_file.h"

namespace {

std::wstring ClassPath(std::int64_t i)
{
    wchar_t guid[64];
    std::swprintf(guid, 64, L"{%08llX-0000-0000-0000-000000000000}", static_cast<unsigned long long>(i));
    return std::wstring(L"HKEY_CLASSES_ROOT\\CLSID\\") + guid;
}

std::string RegistryText(std::int64_t nClasses, bool bScrambled)
{
    CRegistryDocument doc;
    for (std::int64_t n = 0; n < nClasses; ++n) {
        // Scrambled: a stride through the classes, and each class's subkeys before the class.
        const std::int64_t i = bScrambled ? (n * 7919) % nClasses : n;
        const std::wstring path = ClassPath(i);
        CRegistryValue name;
        name.strText = L"class " + std::to_wstring(i);
        CRegistryValue server;
        server.strText = L"/usr/lib/orvalen/Orvalen.so";
        if (bScrambled) {
            CRegistryDocument::SetValue(doc.Create(path + L"\\InprocServer32"), server);
            doc.Create(path + L"\\Pins");
            CRegistryDocument::SetValue(doc.Create(path), name);
        } else {
            CRegistryDocument::SetValue(doc.Create(path), name);
            CRegistryDocument::SetValue(doc.Create(path + L"\\InprocServer32"), server);
            doc.Create(path + L"\\Pins");
        }
    }
    std::string text = FormatRegistryText(doc);
    if (!bScrambled) return text;
    // Written out in the order the keys were made, not the tree order the document keeps.
    std::string scrambled = "Windows Registry Editor Version 5.00\n\n";
    for (std::int64_t n = 0; n < nClasses; ++n) {
        const std::int64_t i = (n * 7919) % nClasses;
        char guid[64];
        std::snprintf(guid, sizeof(guid), "{%08llX-0000-0000-0000-000000000000}",
                      static_cast<unsigned long long>(i));
        const std::string path = std::string("HKEY_CLASSES_ROOT\\CLSID\\") + guid;
        scrambled += "[" + path + "\\InprocServer32]\n@=\"/usr/lib/orvalen/Orvalen.so\"\n\n";
        scrambled += "[" + path + "\\Pins]\n\n";
        scrambled += "[" + path + "]\n@=\"class " + std::to_string(i) + "\"\n\n";
    }
    return scrambled;
}

void Parse(benchmark::State& state, bool bScrambled)
{
    const std::string text = RegistryText(state.range(0), bScrambled);
    for (auto _ : state) {
        CRegistryDocument doc;
        std::string error;
        if (!ParseRegistryText(text, &doc, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(doc.Keys().data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 3);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_ParseAsWritten(benchmark::State& state)
{
    Parse(state, false);
}
void BM_ParseScrambled(benchmark::State& state)
{
    Parse(state, true);
}

// What one registration costs the registry code on a file of that size: read, add a class with
// its subkeys, look every new key up again, write.
void BM_ReadChangeWrite(benchmark::State& state)
{
    const std::string text = RegistryText(state.range(0), false);
    for (auto _ : state) {
        CRegistryDocument doc;
        std::string error;
        if (!ParseRegistryText(text, &doc, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        const std::wstring path = ClassPath(state.range(0) / 2) + L"\\Added";
        doc.Create(path + L"\\InprocServer32");
        benchmark::DoNotOptimize(doc.Find(path));
        const std::string written = FormatRegistryText(doc);
        benchmark::DoNotOptimize(written.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 3);
}

BENCHMARK(BM_ParseAsWritten)->RangeMultiplier(10)->Range(1000 / 3, 100000 / 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseScrambled)->RangeMultiplier(10)->Range(1000 / 3, 100000 / 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadChangeWrite)
    ->RangeMultiplier(10)
    ->Range(1000 / 3, 100000 / 3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
