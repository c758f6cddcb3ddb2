/*
 * Gives a test a throwaway home folder and puts the environment back afterwards. TempHome uses its
 * ScopedEnv to point HOME and TMPDIR into its TempDir. Members are destroyed in reverse order, so
 * the variables are restored before the folder is deleted.
 */
#include "support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace vantrel::test {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-test-XXXXXX").native();
    // mkdtemp overwrites the six X characters in place, so pattern holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // The error_code overloads report failures here instead of throwing out of the destructor.
    std::error_code error;
    // Give back write access first, so read-only folders made by a test can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->is_directory(error))
            std::filesystem::permissions(
                it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(m_path, error);
}

ScopedEnv::ScopedEnv(std::initializer_list<std::pair<std::string, std::optional<std::string>>> values)
{
    for (const auto& [name, value] : values)
        set(name, value);
}

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value)
{
    // Only the first call for a name saves its value: after setting A to 1 and then 2, the
    // destructor restores what A held before 1. A saved nullopt means it was unset.
    if (!m_saved.contains(name)) {
        const char* old = std::getenv(name.c_str());
        m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv()
{
    for (const auto& [name, value] : m_saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

TempHome::TempHome()
{
    m_env.set("HOME", m_dir.path().native());
    for (const char* name : { "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME" })
        m_env.set(name, std::nullopt);
    m_env.set("TMPDIR", (m_dir.path() / "tmp").native());
    // temp_directory_path() reads TMPDIR and fails unless it names an existing folder.
    std::filesystem::create_directories(m_dir.path() / "tmp");
}

void write_text(const std::filesystem::path& path, std::string_view content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_text(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream buffer;
    buffer << file.rdbuf();
    return buffer.str();
}

} // namespace vantrel::test
