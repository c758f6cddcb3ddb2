#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace vantrel::test {

// The shared SWF corpus folder (VANTREL_SWF_CORPUS), when it is there.
std::optional<std::filesystem::path> swf_corpus_folder();

// Every movie (.swf, .exe) below the corpus folder, sorted; empty when the corpus is absent.
std::vector<std::filesystem::path> swf_corpus_movies();

// Whether a missing corpus fails the test instead of skipping it (VANTREL_REQUIRE_SWF_CORPUS=1, as CI sets).
bool swf_corpus_required();

} // namespace vantrel::test

// Ends the test when `present` is false: a failure when the corpus is required, else a skip.
#define VANTREL_NEED_SWF_CORPUS(present)                                                                               \
    do {                                                                                                               \
        if (!(present)) {                                                                                              \
            if (::vantrel::test::swf_corpus_required())                                                                \
                GTEST_FAIL() << "SWF corpus not found at VANTREL_SWF_CORPUS, and VANTREL_REQUIRE_SWF_CORPUS=1";        \
            GTEST_SKIP() << "SWF corpus not found (set VANTREL_SWF_CORPUS to ../shared/fixtures/swf-corpus)";          \
        }                                                                                                              \
    } while (false)
