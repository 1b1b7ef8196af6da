// The store rules of field writes, and the errors of wrong writes.
#include <gtest/gtest.h>

#include "platform/rdd/field.h"
#include "platform/rdd/table.h"
#include "platform/xbase/date.h"
#include "rdd_fixture.h"

namespace {

using rddtest::show;
using Answer = xbase::ScriptedErrorHandler::Answer;

// Each test gets a fresh table with one field per stored type. The widths are chosen so that every
// bound can be hit: VOU is 4 wide, DEBE 17 with 2 decimals, TC 12 with 7, TXT 5 and RATE 6 with 2.
class Store : public rddtest::EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // Each entry is name, type, length and decimals, as the expected bytes below bear out. For
        // example, TXT's "ab" is stored as five bytes and DEBE's amounts as seventeen.
        path_ = makeTable("store", {{"TXT", 'C', 5, 0},
                                    {"VOU", 'N', 4, 0},
                                    {"DEBE", 'N', 17, 2},
                                    {"TC", 'N', 12, 7},
                                    {"FECHA", 'D', 8, 0},
                                    {"OK", 'L', 1, 0},
                                    {"RATE", 'F', 6, 2}});
        // Opened with default options. The ASSERT ends SetUp early, so no test body runs on a null
        // table.
        t_ = rdd::Table::open(path_, {});
        ASSERT_TRUE(t_);
    }
    // The stored bytes of a field of the current record.
    std::string bytes(const char* field)
    {
        // Looks the field up in the schema and slices its offset and length out of the raw record.
        // Tests therefore see exactly the bytes written, not a value converted back by fieldGet.
        // Callers pass only names the schema holds.
        const auto& f = t_->schema().fields[static_cast<size_t>(t_->schema().fieldIndex(field))];
        return t_->recordBytes().substr(f.offset, f.length);
    }
    // Kept so that a test can close the table and reopen the same file.
    std::string path_;
    std::unique_ptr<rdd::Table> t_;
};

TEST_F(Store, Rules)
{
    // A case holds the field, the value written, the exact bytes the record must hold afterwards
    // and the expected error text. On a type error the expected bytes are the blanks of the
    // freshly appended record, because nothing is written.
    struct Case {
        const char* name;
        const char* field;
        xbase::Value value;
        std::string stored;
        const char* error;  // "" when none
    } cases[] = {
        {"short text padded", "TXT", std::string("ab"), "ab   ", ""},
        {"long text cut", "TXT", std::string("abcdefg"), "abcde", ""},
        {"code page bytes kept", "TXT", std::string("\xA4\x87\x01\x1A"), "\xA4\x87\x01\x1A ", ""},
        {"integer rounded half up", "VOU", 12.5, "  13", ""},
        {"negative rounded away from zero", "VOU", -2.5, "  -3", ""},
        {"widest integer", "VOU", 9999.0, "9999", ""},
        {"widest negative", "VOU", -999.0, "-999", ""},
        {"integer too wide", "VOU", 10000.0, "****", "Data width error"},
        {"negative too wide", "VOU", -1000.0, "****", "Data width error"},
        {"amount with two decimals", "DEBE", 150.0, "           150.00", ""},
        {"2.675 rounds up", "DEBE", 2.675, "             2.68", ""},
        {"1.005 rounds up", "DEBE", 1.005, "             1.01", ""},
        {"negative amount", "DEBE", -1250.5, "         -1250.50", ""},
        {"widest amount", "DEBE", 99999999999999.0, "99999999999999.00", ""},
        {"amount too wide", "DEBE", 100000000000000.0, std::string(17, '*'), "Data width error"},
        {"rate with seven decimals", "TC", 3.5, "   3.5000000", ""},
        {"rate too wide", "TC", 10000.0, std::string(12, '*'), "Data width error"},
        {"float field", "RATE", 1.234, "  1.23", ""},
        {"date", "FECHA", xbase::Date::fromYmd(2014, 3, 5), "20140305", ""},
        {"empty date", "FECHA", xbase::Date(), "        ", ""},
        {"true", "OK", true, "T", ""},
        {"false", "OK", false, "F", ""},
        {"number into text", "TXT", 5.0, "     ", "Data type error"},
        {"text into number", "VOU", std::string("12"), "    ", "Data type error"},
        {"text into date", "FECHA", std::string("20140305"), "        ", "Data type error"},
        {"logical into text", "TXT", true, "     ", "Data type error"},
        {"date into logical", "OK", xbase::Date::fromYmd(2014, 3, 5), " ", "Data type error"},
        {"nil into text", "TXT", xbase::Value{}, "     ", "Data type error"},
        {"date-time into date", "FECHA", xbase::DateTime{2456722, 0}, "        ", "Data type error"},
    };
    // Each case appends its own blank record and clears the recorded errors, so a case sees only
    // its own write and its own errors.
    for (const Case& c : cases) {
        clearErrors();
        ASSERT_TRUE(t_->append());
        bool ok = t_->fieldPut(c.field, c.value);
        EXPECT_EQ(bytes(c.field), c.stored) << c.name;
        // fieldPut reports success only when no error is expected. A width error still stores
        // asterisks but returns false, e.g. 10000 into VOU needs five digits and leaves "****".
        EXPECT_EQ(ok, *c.error == '\0') << c.name;
        std::vector<std::string> want;
        if (*c.error) want.push_back(c.error);
        EXPECT_EQ(errors(), want) << c.name;
        // Every refused write names the field as the operation, cannot be retried and can be
        // defaulted. Under the Default answer the width cases go on to store asterisks.
        if (*c.error) {
            EXPECT_EQ(handler_.seen[0].operation, c.field) << c.name;
            EXPECT_FALSE(handler_.seen[0].canRetry) << c.name;
            EXPECT_TRUE(handler_.seen[0].canDefault) << c.name;
        }
    }
}

TEST_F(Store, ValuesReadBackAfterReopen)
{
    ASSERT_TRUE(t_->append());
    // The lower-case name still reaches TXT, because field names are matched without regard to
    // case.
    ASSERT_TRUE(t_->fieldPut("txt", std::string("abc")));
    // At two decimals -1250.505 rounds away from zero and reads back as -1250.51.
    ASSERT_TRUE(t_->fieldPut("DEBE", -1250.505));
    ASSERT_TRUE(t_->fieldPut("TC", 3.1234567));
    ASSERT_TRUE(t_->fieldPut("FECHA", xbase::Date::fromYmd(1914, 3, 5)));
    ASSERT_TRUE(t_->fieldPut("OK", true));
    EXPECT_FALSE(t_->fieldPut("VOU", 123456.0));  // asterisks, Default goes on
    t_->close();
    t_ = rdd::Table::open(path_, {});
    ASSERT_TRUE(t_);
    EXPECT_EQ(show(t_->fieldGet("TXT")), "C:abc  ");
    EXPECT_EQ(show(t_->fieldGet("DEBE")), "N:-1250.51");
    EXPECT_EQ(show(t_->fieldGet("TC")), "N:3.1234567");
    EXPECT_EQ(show(t_->fieldGet("FECHA")), "D:19140305");
    EXPECT_EQ(show(t_->fieldGet("OK")), "L:T");
    // The asterisks reach the file and read back as 0. The only error recorded is the width error
    // of the write at 104, so the read raises none.
    EXPECT_EQ(bytes("VOU"), "****");
    EXPECT_EQ(show(t_->fieldGet("VOU")), "N:0");
    EXPECT_EQ(errors(), std::vector<std::string>{"Data width error"});
    EXPECT_EQ(handler_.seen[0].genCode, xbase::EG_DATAWIDTH);
}

TEST_F(Store, UnknownFieldIsRetryable)
{
    ASSERT_TRUE(t_->append());
    // Two scripted answers, Retry then Default. The retried lookup fails again, which is why the
    // same error is recorded twice.
    answer(Answer::Retry);
    answer(Answer::Default);
    EXPECT_FALSE(t_->fieldPut("NOPE", std::string("x")));
    ASSERT_EQ(errors(), (std::vector<std::string>{"Variable does not exist", "Variable does not exist"}));
    EXPECT_EQ(handler_.seen[0].operation, "NOPE");
    EXPECT_EQ(handler_.seen[0].subsystem, "BASE");
    EXPECT_TRUE(handler_.seen[0].canRetry);
    clearErrors();
    // A read of the unknown name, in lower case too, gives Nil and raises the same error once.
    EXPECT_EQ(show(t_->fieldGet("nope")), "Nil");
    EXPECT_EQ(errors(), std::vector<std::string>{"Variable does not exist"});
    // The record is still all blanks, so the failed put changed nothing.
    EXPECT_EQ(t_->recordBytes(), std::string(t_->schema().recordLength, ' '));
}

TEST_F(Store, NoWriteAtEndOfTableOrOnReadOnlyTable)
{
    // On the empty table goTop lands at end of file, and a write there fails without raising any
    // error.
    t_->goTop();
    ASSERT_TRUE(t_->eof());
    EXPECT_FALSE(t_->fieldPut("TXT", std::string("x")));
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(show(t_->fieldGet("TXT")), "C:     ");  // the blank record at the end
    t_->close();

    // A read-only open accepts the open but refuses the append with "Write not allowed", and the
    // count stays 0.
    t_ = rdd::Table::open(path_, {rdd::Driver::Dbf, rdd::ShareMode::Default, rdd::AccessMode::ReadOnly});
    ASSERT_TRUE(t_);
    EXPECT_FALSE(t_->append());
    EXPECT_EQ(errors(), std::vector<std::string>{"Write not allowed"});
    EXPECT_EQ(t_->recCount(), 0u);
}

TEST_F(Store, RefusedWritesKeepTheRecordAndPositionsReachTheSameField)
{
    ASSERT_TRUE(t_->append());
    ASSERT_TRUE(t_->fieldPut("TXT", std::string("abc")));
    ASSERT_TRUE(t_->fieldPut("DEBE", 2.5));
    // A snapshot of the record after two good writes. The three refused writes below must leave it
    // byte for byte the same.
    const std::string before = t_->recordBytes();
    EXPECT_FALSE(t_->fieldPut("TXT", 5.0));
    EXPECT_FALSE(t_->fieldPut("DEBE", std::string("7")));
    EXPECT_FALSE(t_->fieldPut("OK", xbase::Value{}));
    EXPECT_EQ(t_->recordBytes(), before);
    EXPECT_EQ(errors(), std::vector<std::string>(3, "Data type error"));

    clearErrors();
    // fieldPutAt takes the position that fieldIndex returns, and stores with the same rounding as
    // fieldPut by name.
    const int debe = t_->schema().fieldIndex("DEBE");
    ASSERT_TRUE(t_->fieldPutAt(debe, -1250.505));
    EXPECT_EQ(bytes("DEBE"), "         -1250.51");
    // The positions -1 and fieldCount(), one past the last field, are refused with no error
    // raised, unlike an unknown name.
    EXPECT_FALSE(t_->fieldPutAt(-1, 1.0));
    EXPECT_FALSE(t_->fieldPutAt(t_->fieldCount(), 1.0));
    EXPECT_TRUE(errors().empty());
}

// The hashed lookup finds exactly what the schema's own scan finds: case
// folded for a-z only (not for bytes whose low seven bits are letters), the
// first of two fields of one name, nothing for prefixes, longer names or a
// trailing zero byte, names past 16 bytes too; over enough fields to make
// the probes collide.
TEST(FieldNames, FindWhatTheSchemaScanFinds)
{
    rdd::TableSchema schema;
    // The list holds MESV twice (positions 0 and 8), names with high bytes, a 20-byte name and a
    // 16-byte name. The 300 generated names F0 to F299 follow.
    std::vector<std::string> names = {"MESV",  "T",    "vou", "Glosa", "_NULLFLAGS", "A_1", "\x82X", "\xC1", "MESV",
                                      "NETO2", "NETO", "ABCDEFGHIJKLMNOPqrst", "SIXTEEN_BYTES_XY"};
    for (int i = 0; i < 300; ++i) names.push_back("F" + std::to_string(i));
    // Only the name matters for lookup; the other members are filled with fixed values.
    for (const std::string& n : names) schema.fields.push_back({n, 'C', 0, 1, 0, 0});
    const rdd::FieldNames lookup(schema);
    // The queries cover case variants, prefixes, longer names, the empty string, a trailing space
    // and a trailing NUL byte (the five-byte string).
    std::vector<std::string> queries = {"mesv", "Mesv", "t", "VOU", "glosa", "_nullflags", "a_1", "\x82x", "\x82X",
                                        "NETO", "neto2", "NET", "NETO22", "", "MESV ", "f299", "F300", "f0", "F00",
                                        "\xE1", "\xc1", "abcdefghijklmnopQRST", "abcdefghijklmnopQRS",
                                        "sixteen_bytes_xy", "sixteen_bytes_x", std::string("MESV\0", 5)};
    // Every stored name is queried as well, so each field, including each generated one, must be
    // found.
    for (const std::string& n : names) queries.push_back(n);
    // The reference is the schema's own fieldIndex, so misses must agree too, both giving -1.
    for (const std::string& q : queries) EXPECT_EQ(lookup.find(q), schema.fieldIndex(q)) << q;
    // For the duplicate name the first field, at position 0, wins.
    EXPECT_EQ(lookup.find("mesv"), 0);
    // A lookup built from no schema finds nothing.
    EXPECT_EQ(rdd::FieldNames().find("MESV"), -1);
}

}  // namespace
