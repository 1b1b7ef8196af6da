// Index expressions: the key and FOR expressions that tags carry, compiled
// against a table's fields and evaluated on its stored records.
//
// compile() accepts the expressions real tables carry: field names of every
// type an index can hold (upper or lower case, "alias->field" and
// "alias.field" too), string
// concatenation with + and -, arithmetic, comparisons, .NOT./.AND./.OR./!,
// and a set of functions (UPPER, LOWER, LEFT, RIGHT, SUBSTR, TRIM, RTRIM,
// LTRIM, ALLTRIM, PADL, PADR, PADC, STR, STRZERO, DTOS, DTOC, TTOS, TTOD,
// YEAR, MONTH, DAY, VAL, IIF, DELETED, RECNO, EMPTY, ISNULL, NVL, BINTOC,
// SPACE, REPLICATE, CHR, ASC, LEN, INT, ROUND, ABS, MAX, MIN). Anything
// else (an unknown name, a memo field, a function whose result depends on
// the clock or the session) fails with InvalidArgument and a message that
// says what, so that a tag built on it is never maintained by guesswork.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/rdd/record.h"
#include "platform/rdd/status.h"

namespace rdd::cdx {

enum class VType : uint8_t {
    Char,
    Num,
    Date,
    DateTime,
    Logical,
    Int,       // an I field as it stands (arithmetic makes it Num)
    Currency,  // a Y field as it stands, i = value * 10000
};

const char* vtypeName(VType t);

// One value during evaluation.
struct Val {
    VType type = VType::Char;
    bool null = false;
    std::string s;   // Char
    double n = 0;    // Num
    int64_t i = 0;   // Int, Currency
    int32_t jd = 0;  // Date, DateTime (0 = empty)
    int32_t ms = 0;  // DateTime
    bool b = false;  // Logical
    double number() const;
};

struct ExprNode;

class Expr {
public:
    ~Expr();
    Expr(const Expr&) = delete;
    Expr& operator=(const Expr&) = delete;

    // Compiles text for records of schema. Fails with InvalidArgument.
    // With guessLongNames a name longer than ten characters stands for the
    // field named by its first ten: only a guess, good for reading a tag's
    // key type, never for keeping it.
    static Status compile(std::string_view text, const TableSchema& schema, std::unique_ptr<Expr>& out,
                          bool guessLongNames = false);

    VType type() const;
    // For a Char result: its longest width; fixedWidth() when every result
    // has exactly that width.
    int width() const;
    bool fixedWidth() const;
    // True when some record can make the result null (a nullable field).
    bool nullable() const;
    // True when the expression is a single field (its type kept as stored).
    bool isBareField() const;
    const std::string& text() const { return text_; }

    // Evaluates on the record bytes (deletion flag first) of record recno.
    // The record must be schema.recordLength bytes; a shorter one fails.
    Status eval(const std::string& record, uint32_t recno, Val& out) const;

private:
    Expr() = default;
    std::string text_;
    std::unique_ptr<ExprNode> root_;
    uint32_t recordLength_ = 0;
};

}  // namespace rdd::cdx
