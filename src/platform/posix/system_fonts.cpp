/*
 * Finds installed font files through fontconfig, by file name, by family or by the characters a
 * text needs. Both public functions initialise fontconfig first and give an empty list when that
 * fails. They build family patterns with match_families and check what comes back, since
 * fontconfig offers a nearest font even for an unknown family. Paths gather through add_unique, so
 * no file appears twice and earlier finds rank higher.
 */
#include "platform/system_fonts.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include <fontconfig/fontconfig.h>

#include "core/text.h"

namespace vantrel::platform {

namespace {

// Bounds the covering fonts only; each preferred family may still add one path after them.
constexpr std::size_t MAX_FALLBACKS = 6;

struct PatternDeleter {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct FontSetDeleter {
    void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};
struct ObjectSetDeleter {
    void operator()(FcObjectSet* set) const { FcObjectSetDestroy(set); }
};
struct CharSetDeleter {
    void operator()(FcCharSet* set) const { FcCharSetDestroy(set); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;
using FontSet = std::unique_ptr<FcFontSet, FontSetDeleter>;

bool fontconfig_ready()
{
    // Concurrent first callers wait for the single FcInit call. Its outcome is kept, so a failure
    // is not retried.
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = FcInit() == FcTrue; });
    return ready;
}

// The string belongs to the pattern, so it is copied out before the pattern can be destroyed. A
// missing value gives an empty string.
std::string string_of(const FcPattern* pattern, const char* object, int index = 0)
{
    FcChar8* value = nullptr;
    if (FcPatternGetString(pattern, object, index, &value) != FcResultMatch || value == nullptr)
        return {};
    return reinterpret_cast<const char*>(value);
}

bool has_family(const FcPattern* pattern, std::string_view family)
{
    const std::string wanted = text::ascii_lower(family);
    // A font can carry several family names, so each index is tried until fontconfig reports no
    // more.
    for (int i = 0;; ++i) {
        FcChar8* value = nullptr;
        if (FcPatternGetString(pattern, FC_FAMILY, i, &value) != FcResultMatch)
            return false;
        if (text::ascii_lower(reinterpret_cast<const char*>(value)) == wanted)
            return true;
    }
}

void add_unique(std::vector<std::filesystem::path>& paths, const std::string& file)
{
    if (!file.empty() && std::find(paths.begin(), paths.end(), file) == paths.end())
        paths.emplace_back(file);
}

// The best installed match for the families (in order), after fontconfig's own substitutions.
Pattern match_families(const std::vector<std::string_view>& families, FcCharSet* charset)
{
    Pattern pattern(FcPatternCreate());
    // A string_view need not end in NUL, hence the std::string; fontconfig copies the text, so the
    // temporary may go.
    for (std::string_view family : families)
        FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(std::string(family).c_str()));
    if (charset)
        FcPatternAddCharSet(pattern.get(), FC_CHARSET, charset);
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    // Fontconfig expects both substitutions before a match: the configuration's rules first, then
    // defaults for what is still unset.
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    return pattern;
}

} // namespace

std::vector<std::filesystem::path> find_font_files(std::string_view windows_file_name, std::string_view family)
{
    std::vector<std::filesystem::path> paths;
    if (!fontconfig_ready())
        return paths;

    // An empty pattern matches every font, so this lists all files and the loop compares their
    // names without regard to case.
    Pattern all(FcPatternCreate());
    std::unique_ptr<FcObjectSet, ObjectSetDeleter> objects(FcObjectSetBuild(FC_FILE, nullptr));
    FontSet listed(FcFontList(nullptr, all.get(), objects.get()));
    const std::string wanted = text::ascii_lower(windows_file_name);
    if (listed) {
        for (int i = 0; i < listed->nfont; ++i) {
            std::string file = string_of(listed->fonts[i], FC_FILE);
            if (text::ascii_lower(std::filesystem::path(file).filename().string()) == wanted)
                add_unique(paths, file);
        }
    }

    if (!family.empty()) {
        Pattern pattern = match_families({ family }, nullptr);
        FcResult result;
        Pattern matched(FcFontMatch(nullptr, pattern.get(), &result));
        // fontconfig always answers with something; only a font of that very family counts.
        if (matched && has_family(matched.get(), family))
            add_unique(paths, string_of(matched.get(), FC_FILE));
    }
    return paths;
}

std::vector<std::filesystem::path> fallback_font_files(
    std::u32string_view text, const std::vector<std::string_view>& preferred_families)
{
    std::vector<std::filesystem::path> paths;
    if (!fontconfig_ready())
        return paths;

    // Blanks and control characters are left out, so "A b" asks only for 'A' and 'b'. A text of
    // blanks alone gives an empty set, which any font covers.
    std::unique_ptr<FcCharSet, CharSetDeleter> charset(FcCharSetCreate());
    for (char32_t c : text)
        if (c > 0x20 && !text::is_unicode_white_space(c))
            FcCharSetAddChar(charset.get(), c);

    // Fontconfig ranks charset coverage above the family, so covering fonts come first.
    Pattern pattern = match_families(preferred_families, charset.get());
    FcResult result;
    // FcFalse keeps the list untrimmed; trimming would drop fonts that add no characters beyond
    // those ranked before them.
    FontSet sorted(FcFontSort(nullptr, pattern.get(), FcFalse, nullptr, &result));
    if (sorted) {
        for (int i = 0; i < sorted->nfont && paths.size() < MAX_FALLBACKS; ++i) {
            // Borrowed from the font's pattern, so it must not be destroyed here.
            FcCharSet* covered = nullptr;
            if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &covered) != FcResultMatch)
                continue;
            // Sorting only ranks the fonts; one that lacks even a single character is skipped
            // here.
            if (FcCharSetIsSubset(charset.get(), covered))
                add_unique(paths, string_of(sorted->fonts[i], FC_FILE));
        }
    }
    for (std::string_view family : preferred_families) {
        Pattern one = match_families({ family }, nullptr);
        Pattern matched(FcFontMatch(nullptr, one.get(), &result));
        if (matched && has_family(matched.get(), family))
            add_unique(paths, string_of(matched.get(), FC_FILE));
    }
    return paths;
}

} // namespace vantrel::platform
