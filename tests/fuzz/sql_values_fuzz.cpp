// fuzz-libs: sqltesthost pcsql zrt
// fromChar and toChar of every SQL value type. Input: a type code, a
// precision and a scale byte, then the text the value is read from; an
// accepted value is written back as text and as hex, and its text read again.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "pc/sql/sqlqueryrep.h"
#include "pc/sql/sqltypes.h"
#include "pc/sql/sqlvalue.h"
#include "tests/fuzz/fuzzinput.h"
#include "tests/fuzz/sqlfixture.h"
#include "tests/tools/sqltesthost/textstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static sqlfuzz::Host host(MemDatabase::FullMode);
    static sqlQueryRep query(&host.db, nullptr);
    if (size < 3) return 0;
    auto type = SQL::DataType(data[0] % SQL::DataTypeCount);
    int precision = data[1];
    int scale = data[2];
    if (type == SQL::DT_ENUMERATED) precision = MemDatabase::SampleEnumType, scale = 3;
    std::unique_ptr<sqlValueBase> value(sqlValueBase::create(&query, type, precision, scale));
    if (!value) return 0;
    auto text = fuzzinput::copy(data + 3, size - 3, false);
    if (value->fromChar(text.get(), int(size - 3)) != 0) return 0;
    TextStream asText, asHex, described;
    value->toChar(asText);
    value->toHex(asHex);
    value->describeType(described);
    std::unique_ptr<sqlValueBase> again(value->cloneType());
    if (again) {
        fuzzinput::ExactText back(asText.text);
        again->fromChar(back.data(), back.length());
    }
    return 0;
}
