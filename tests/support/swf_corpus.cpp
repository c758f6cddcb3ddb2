/*
 * Finds the test corpus through environment variables and lists its movies, reporting an absent
 * corpus as nullopt or an empty list.
 */
#include "support/swf_corpus.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace vantrel::test {

std::optional<std::filesystem::path> swf_corpus_folder()
{
    const char* folder = std::getenv("VANTREL_SWF_CORPUS");
    std::error_code error;
    // The null check must come first, as no path can be built from null. The error_code overload
    // reports a failed lookup as false instead of throwing.
    if (folder == nullptr || !std::filesystem::is_directory(folder, error))
        return std::nullopt;
    return std::filesystem::path(folder);
}

std::vector<std::filesystem::path> swf_corpus_movies()
{
    std::vector<std::filesystem::path> files;
    const auto folder = swf_corpus_folder();
    if (!folder)
        return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(*folder)) {
        const auto extension = entry.path().extension();
        if (entry.is_regular_file() && (extension == ".swf" || extension == ".exe"))
            files.push_back(entry.path());
    }
    // Directory iteration has no specified order; sorting makes runs comparable.
    std::sort(files.begin(), files.end());
    return files;
}

bool swf_corpus_required()
{
    const char* required = std::getenv("VANTREL_REQUIRE_SWF_CORPUS");
    // Just the exact text "1" counts; "true" does not.
    return required != nullptr && std::string_view(required) == "1";
}

} // namespace vantrel::test
