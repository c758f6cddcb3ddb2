#pragma once

#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "core/json.h"

namespace vantrel::test {

// One row of a record's JSON table: the record, and the exact text it writes.
template<typename Record>
struct JsonCase {
    const char* name;
    Record record;
    std::string text;
};

// The compact text of a record's to_json, whether or not writing it can fail.
template<typename Record>
std::string written_text(const Record& record)
{
    if constexpr (requires { record.to_json().value(); }) {
        auto written = record.to_json();
        if (!written)
            return "error: " + written.error().to_string();
        return json::dump(*written);
    } else {
        return json::dump(record.to_json());
    }
}

// Each record writes its text exactly, and the text reads back to the same record.
template<typename Cases>
void expect_json_round_trips(const Cases& cases)
{
    using Record = decltype(std::begin(cases)->record);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(written_text(c.record), c.text);
        if constexpr (json::JsonRecord<Record>) {
            auto read = json::parse(c.text);
            if (!read) {
                ADD_FAILURE() << read.error().to_string();
                continue;
            }
            auto record = Record::from_json(*read);
            if (!record) {
                ADD_FAILURE() << record.error().to_string();
                continue;
            }
            EXPECT_TRUE(*record == c.record) << "read back: " << written_text(*record);
        }
    }
}

} // namespace vantrel::test
