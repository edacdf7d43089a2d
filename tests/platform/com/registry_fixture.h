// A private registry for one test: ORVALEN_REGISTRY points at a file in a new temporary folder
// for the fixture's lifetime, and the folder is removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class CTemporaryRegistry {
public:
    CTemporaryRegistry()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvalen-registry-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make a temporary folder";
        m_dir = pattern;
        m_file = m_dir / "registry.reg";
        if (const char* p = getenv("ORVALEN_REGISTRY")) m_saved = p;
        m_bHadSaved = getenv("ORVALEN_REGISTRY") != nullptr;
        setenv("ORVALEN_REGISTRY", m_file.c_str(), 1);
    }
    ~CTemporaryRegistry()
    {
        if (m_bHadSaved)
            setenv("ORVALEN_REGISTRY", m_saved.c_str(), 1);
        else
            unsetenv("ORVALEN_REGISTRY");
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    CTemporaryRegistry(const CTemporaryRegistry&) = delete;
    CTemporaryRegistry& operator=(const CTemporaryRegistry&) = delete;

    const std::filesystem::path& File() const { return m_file; }
    const std::filesystem::path& Folder() const { return m_dir; }

    std::string Text() const
    {
        std::ifstream in(m_file, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void Write(const std::string& text) const { std::ofstream(m_file, std::ios::binary) << text; }

private:
    std::filesystem::path m_dir;
    std::filesystem::path m_file;
    std::string m_saved;
    bool m_bHadSaved = false;
};
