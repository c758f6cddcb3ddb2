#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vantrel::test {

// A fresh temporary folder, removed with its content when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Sets (or unsets, with nullopt) environment variables for the object's lifetime, then restores them.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(std::initializer_list<std::pair<std::string, std::optional<std::string>>> values);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void set(const std::string& name, const std::optional<std::string>& value);

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

// A temporary HOME with the XDG variables cleared, so every known folder lies inside it.
class TempHome {
public:
    TempHome();
    const std::filesystem::path& path() const { return m_dir.path(); }
    std::filesystem::path config() const { return path() / ".config"; }
    std::filesystem::path data() const { return path() / ".local/share"; }

private:
    TempDir m_dir;
    ScopedEnv m_env;
};

void write_text(const std::filesystem::path&, std::string_view content);
std::string read_text(const std::filesystem::path&);

} // namespace vantrel::test
