// Index expressions evaluated on records, and the expressions refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/rdd/cdx/expr.h"
#include "platform/xbase/date.h"

namespace rdd::cdx {
namespace {

// NAME C10, code C5, AMOUNT N10.2, BORN D8, FLAG L1, ID I4, PRICE Y8,
// NOTE M4, NICK C6 nullable, _NullFlags.
class ExprTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Byte 0 is the deletion flag, so fields start at 1. NAME takes 1–10, CODE 11–15, AMOUNT
        // 16–25, BORN 26–33, FLAG 34, ID 35–38, PRICE 39–46, NOTE 47–50, NICK 51–56 and _NullFlags
        // 57, which gives a record length of 58.
        uint32_t at = 1;
        auto add = [&](const char* name, char type, uint8_t len, uint8_t dec = 0, uint8_t flags = 0) {
            FieldDesc f;
            f.name = name;
            f.type = type;
            f.offset = at;
            f.length = len;
            f.decimals = dec;
            f.flags = flags;
            schema.fields.push_back(f);
            at += len;
        };
        add("NAME", 'C', 10);
        add("CODE", 'C', 5);
        add("AMOUNT", 'N', 10, 2);
        add("BORN", 'D', 8);
        add("FLAG", 'L', 1);
        add("ID", 'I', 4);
        add("PRICE", 'Y', 8);
        add("NOTE", 'M', 4);
        add("NICK", 'C', 6, 0, 0x02);
        add("_NullFlags", '0', 1, 0, 0x05);
        schema.recordLength = static_cast<uint16_t>(at);
        // Starts from all blanks. put() replaces only as many bytes as its text has, so "ab1"
        // leaves CODE as "ab1  ".
        record.assign(at, ' ');
        put("NAME", "Smith");
        put("CODE", "ab1");
        put("AMOUNT", "   -123.45");
        put("BORN", "19960704");
        put("FLAG", "T");
        int32_t id = 42;
        // ID and PRICE are stored as binary in host byte order, not as text. PRICE's 15000 comes
        // back as a Currency value holding 15000.
        std::memcpy(&record[schema.fields[5].offset], &id, 4);
        int64_t price = 15000;
        std::memcpy(&record[schema.fields[6].offset], &price, 8);
        put("NICK", "Smitty");
        // A zero flags byte leaves NICK non-null; setting it to 1 later makes NICK null.
        record[schema.fields[9].offset] = '\0';
    }

    void put(const char* name, const std::string& v)
    {
        for (auto& f : schema.fields)
            if (f.name == name) record.replace(f.offset, v.size(), v);
    }

    // Compile and evaluation failures are reported but return an empty Val, so one bad expression
    // does not stop a test. The record number passed in is 7, which RECNO() returns.
    Val eval(const std::string& text)
    {
        std::unique_ptr<Expr> e;
        Status s = Expr::compile(text, schema, e);
        EXPECT_TRUE(s) << text << ": " << s.message();
        Val v;
        if (!e) return v;
        s = e->eval(record, 7, v);
        EXPECT_TRUE(s) << text << ": " << s.message();
        return v;
    }

    TableSchema schema;
    std::string record;
};

TEST_F(ExprTest, CharacterResults)
{
    struct Case {
        const char* expr;
        std::string value;
        int width;
        bool fixed;
    };
    // Widths follow the operands: UPPER(name)+code gives 10+5=15. "-" moves NAME's trailing blanks
    // to the end. TRIM gives a variable-width result whose width is its maximum, 11. RIGHT(code,
    // 2) takes the blanks of "ab1  ". STR(amount) uses width 10 with no decimals, so -123.45
    // becomes -123. STR(12345, 3) overflows to asterisks. DTOS(born + 30) goes from July 4 to
    // August 3.
    const Case cases[] = {
        {"name", "Smith     ", 10, true},
        {"UPPER(name)+code", "SMITH     ab1  ", 15, true},
        {"Upper(Name) + Lower(CODE)", "SMITH     ab1  ", 15, true},
        {"name - code", "Smithab1       ", 15, true},
        {"LEFT(name, 3)", "Smi", 3, true},
        {"RIGHT(code, 2)", "  ", 2, true},
        {"SUBSTR(name, 2, 3)", "mit", 3, true},
        {"SUBSTR(name, 4)", "th     ", 7, true},
        {"TRIM(name) + '|'", "Smith|", 11, false},
        {"ALLTRIM('  x  ')", "x", 5, false},
        {"LTRIM(code)", "ab1  ", 5, false},
        {"PADL(TRIM(code), 6, '0')", "000ab1", 6, true},
        {"PADR(code, 3)", "ab1", 3, true},
        {"STR(amount)", "      -123", 10, true},
        {"STR(amount, 8, 1)", "  -123.5", 8, true},
        {"STR(amount, 4, 2)", "-123", 4, true},
        {"STR(id, 3)", " 42", 3, true},
        {"STR(12345, 3)", "***", 3, true},
        {"STRZERO(id, 5)", "00042", 5, true},
        {"DTOS(born)", "19960704", 8, true},
        {"DTOS(born + 30)", "19960803", 8, true},
        {"STR(RECNO(), 4)", "   7", 4, true},
        {"IIF(flag, 'yes', 'no ')", "yes", 3, true},
        {"BINTOC(id)", std::string("\x80\x00\x00\x2A", 4), 4, true},
        {"FIELD->code", "ab1  ", 5, true},
        {"t->name", "Smith     ", 10, true},
        {"t.code + ALLTRIM(t.name)", "ab1  Smith", 15, false},
        {"STR(YEAR(born), 4) + STR(MONTH(born), 2)", "1996 7", 6, true},
    };
    for (const auto& c : cases) {
        std::unique_ptr<Expr> e;
        ASSERT_TRUE(Expr::compile(c.expr, schema, e)) << c.expr;
        EXPECT_EQ(e->type(), VType::Char) << c.expr;
        EXPECT_EQ(e->width(), c.width) << c.expr;
        EXPECT_EQ(e->fixedWidth(), c.fixed) << c.expr;
        EXPECT_EQ(eval(c.expr).s, c.value) << c.expr;
    }
}

TEST_F(ExprTest, OtherResults)
{
    EXPECT_DOUBLE_EQ(eval("amount").n, -123.45);
    EXPECT_DOUBLE_EQ(eval("amount * 2 + 1").n, -245.9);
    EXPECT_DOUBLE_EQ(eval("-amount").n, 123.45);
    EXPECT_DOUBLE_EQ(eval("VAL('  12.5x')").n, 12.5);
    EXPECT_DOUBLE_EQ(eval("ROUND(amount, 1)").n, -123.5);
    // A negative count rounds to the left of the point: -123.45 becomes -120.
    EXPECT_DOUBLE_EQ(eval("ROUND(amount, -1)").n, -120);
    EXPECT_DOUBLE_EQ(eval("ROUND(amount, id * 100000000)").n, -123.45);  // huge counts: the value
    EXPECT_EQ(eval("ROUND(amount, -id * 100000000)").n, 0);             // or zero, at once
    EXPECT_DOUBLE_EQ(eval("2 ^ 10").n, 1024);
    EXPECT_DOUBLE_EQ(eval("7 % 3").n, 1);
    EXPECT_DOUBLE_EQ(eval("id + 1").n, 43);
    EXPECT_EQ(eval("id").type, VType::Int);
    EXPECT_EQ(eval("id").i, 42);
    EXPECT_EQ(eval("price").type, VType::Currency);
    EXPECT_EQ(eval("price").i, 15000);
    EXPECT_EQ(eval("born").jd, xbase::Date::fromYmd(1996, 7, 4).julian());
    EXPECT_TRUE(eval("flag").b);
    EXPECT_TRUE(eval(".NOT.DELETED()").b);
    EXPECT_TRUE(eval("!DELETED() .AND. amount < 0").b);
    // "=" matches when name begins with the right operand; "==" needs the whole value to be equal.
    EXPECT_TRUE(eval("name = 'Smi'").b);
    EXPECT_FALSE(eval("name == 'Smi'").b);
    EXPECT_TRUE(eval("'ab' $ code .OR. .F.").b);
    EXPECT_TRUE(eval("EMPTY(SPACE(3)) .AND. !EMPTY(name)").b);
    EXPECT_EQ(eval("nick").s, "Smitty");
    record[schema.fields[9].offset] = '\x01';  // NICK is null now
    EXPECT_TRUE(eval("nick").null);
    EXPECT_TRUE(eval("UPPER(nick)").null);
    EXPECT_TRUE(eval("ISNULL(nick)").b);
    EXPECT_EQ(eval("NVL(nick, 'none  ')").s, "none  ");
    // '*' in byte 0 marks the record as deleted.
    record[0] = '*';
    EXPECT_TRUE(eval("DELETED()").b);
}

// A key built on a numeric or date field equals the field's stored text,
// for values that fill the field: the key and the stored text come from one
// rounding and one date rule.
TEST(ExprKeys, StrAndDtosKeysEqualTheStoredFieldText)
{
    struct Case {
        char type;
        uint8_t len, dec;
        const char* stored;
    };
    const Case cases[] = {
        {'N', 17, 2, "41085311658983.74"},
        {'N', 17, 2, " 9999999999999.99"},
        {'N', 17, 2, "-9999999999999.99"},
        {'N', 17, 2, "-4108531165898.37"},
        {'N', 17, 2, "             0.01"},
        {'N', 17, 2, "            -0.01"},
        {'N', 17, 2, "             0.00"},
        {'N', 20, 0, "10000000000000000000"},
        {'N', 20, 0, "-9007199254740992"},
        {'N', 20, 4, "  90071992547.4099"},
        {'F', 20, 10, "1234.5678901234"},
        {'N', 18, 5, " 9999999999.99995"},
        {'N', 10, 2, "   1234.57"},
        {'N', 5, 3, "1.005"},
        {'N', 1, 0, "9"},
        {'D', 8, 0, "00010101"},
        {'D', 8, 0, "99991231"},
        {'D', 8, 0, "20000229"},
        {'D', 8, 0, "        "},
    };
    for (const auto& c : cases) {
        TableSchema schema;
        FieldDesc f;
        f.name = "F";
        f.type = c.type;
        f.offset = 1;
        f.length = c.len;
        f.decimals = c.dec;
        schema.fields.push_back(f);
        schema.recordLength = static_cast<uint16_t>(1 + c.len);
        std::string stored(c.stored);
        // Pads the stored text on the left to the field length. "-9007199254740992" gains 3 blanks
        // in a 20-byte field, while "1.005" fills its 5 bytes as it stands.
        stored.insert(0, c.len - std::min<size_t>(stored.size(), c.len), ' ');
        stored.resize(c.len);
        // The leading blank is the deletion flag, matching the field's offset of 1.
        const std::string record = " " + stored;
        // STR uses the field's own length and decimals, so its result has the same width as the
        // stored text. A blank date must give eight blanks.
        const std::string expr = c.type == 'D' ? std::string("DTOS(f)")
                                               : "STR(f, " + std::to_string(c.len) + ", " + std::to_string(c.dec) + ")";
        std::unique_ptr<Expr> e;
        ASSERT_TRUE(Expr::compile(expr, schema, e)) << expr;
        Val v;
        ASSERT_TRUE(e->eval(record, 1, v)) << expr;
        EXPECT_EQ(v.s, stored) << expr << " of \"" << c.stored << "\"";
    }
}

TEST_F(ExprTest, RefusesWhatItCannotEvaluateExactly)
{
    struct Case {
        const char* expr;
        const char* reason;
    };
    const Case cases[] = {
        {"nosuchfield", "not in the table"},
        {"contact_type_id", "long field name"},
        {"note", "cannot be part"},
        {"DATE()", "not supported"},
        {"MYUDF(name)", "not supported"},
        {"name + amount", "type mismatch"},
        {"STR(amount, id)", "constant length"},
        {"UPPER(name", "expected"},
        {"name ++", "unexpected"},
        {"'open", "unterminated"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<Expr> e;
        Status s = Expr::compile(c.expr, schema, e);
        // Each refused expression must fail to compile with InvalidArgument, and its message must
        // contain the listed reason.
        ASSERT_FALSE(s) << c.expr;
        EXPECT_EQ(s.code(), Status::Code::InvalidArgument);
        EXPECT_NE(s.message().find(c.reason), std::string::npos) << c.expr << ": " << s.message();
    }
}

TEST_F(ExprTest, NullableExpressionsAreKnownAtCompileTime)
{
    std::unique_ptr<Expr> e;
    ASSERT_TRUE(Expr::compile("UPPER(nick)", schema, e));
    EXPECT_TRUE(e->nullable());
    ASSERT_TRUE(Expr::compile("UPPER(name)", schema, e));
    EXPECT_FALSE(e->nullable());
    // NVL with a fallback that is not nullable gives a result that is never null.
    ASSERT_TRUE(Expr::compile("NVL(nick, name)", schema, e));
    EXPECT_FALSE(e->nullable());
}

}  // namespace
}  // namespace rdd::cdx
