/*
 * Compiles an index-key expression against a table schema into a typed tree, then evaluates that
 * tree over raw record bytes. The Lexer hands tokens one at a time to a recursive-descent Parser.
 * The Parser checks operand types while it builds nodes, and on each node it records the result
 * type, the longest text width, whether every text result has that width, and whether a null can
 * arise. Field leaves carry byte offsets and _NullFlags bit numbers, so eval reads the record
 * directly. Expr::compile owns the finished tree, and Expr::eval checks the record length before
 * walking it.
 */
#include "platform/rdd/cdx/expr.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/xbase/date.h"
#include "platform/xbase/numtext.h"
#include "platform/xbase/text.h"

namespace rdd::cdx {

const char* vtypeName(VType t)
{
    switch (t) {
    case VType::Char: return "character";
    case VType::Num: return "numeric";
    case VType::Date: return "date";
    case VType::DateTime: return "datetime";
    case VType::Logical: return "logical";
    case VType::Int: return "integer";
    case VType::Currency: return "currency";
    }
    // Returned only for a value outside the enumeration.
    return "?";
}

double Val::number() const
{
    switch (type) {
    case VType::Int: return static_cast<double>(i);
    // Currency is held as an integer scaled by 10000, so i = 123450 reads as 12.345.
    case VType::Currency: return static_cast<double>(i) / 10000.0;
    default: return n;
    }
}

namespace {

// Field and Const are leaves. Every other kind takes its operands, in source order, from
// ExprNode::args.
enum class Op : uint8_t {
    Field, Const,
    Concat, ConcatTrim, Add, Sub, Mul, Div, Mod, Pow, Neg,
    DatePlus, DateMinusNum, DateDiff,
    Eq, ExactEq, Ne, Lt, Le, Gt, Ge, Contains,
    Not, And, Or,
    Upper, Lower, Left, Right, Substr, Rtrim, Ltrim, Alltrim, Padl, Padr, Padc,
    Str, StrZero, Dtos, Dtoc, Ttos, Ttod, Year, Month, Day, ValFn, Iif, Deleted, Recno,
    Empty, IsNull, Nvl, Bintoc, Space, Replicate, Chr, Asc, Len, Int, Round, Abs, Max, Min,
};

// These three types mix freely in arithmetic, comparison, IIF, NVL, MAX and MIN.
bool isNumeric(VType t) { return t == VType::Num || t == VType::Int || t == VType::Currency; }

}  // namespace

// One node of the compiled tree. Its parse-time facts (type, width, fixed, nullable) describe
// every value the node can give, and the fields below tell a Field leaf where its bytes lie.
struct ExprNode {
    Op op = Op::Const;
    VType type = VType::Char;
    int width = 0;          // Char: longest result
    bool fixed = true;      // Char: every result is width long
    // True when evaluation may give null: a nullable field, or any node above one, except where
    // ISNULL or NVL cut it off.
    bool nullable = false;
    std::vector<std::unique_ptr<ExprNode>> args;
    // Field
    char ftype = 'C';
    // Offset and length of the field's bytes within the record, checked against the record length
    // at parse time.
    uint32_t offset = 0;
    uint32_t flen = 0;
    int nullBit = -1;       // bit in _NullFlags telling null, -1 when not nullable
    int varBit = -1;        // bit telling a V/Q field holds a shorter value
    // Offset of the _NullFlags field. It is set only when nullBit or varBit is in use.
    uint32_t nullOffset = 0;
    // Const
    Val value;
};

namespace {

// ---------------------------------------------------------------- values

void setChar(Val& v, std::string s)
{
    v.type = VType::Char;
    v.null = false;
    v.s = std::move(s);
}

void setNum(Val& v, double n)
{
    v.type = VType::Num;
    v.null = false;
    v.n = n;
}

void setLogical(Val& v, bool b)
{
    v.type = VType::Logical;
    v.null = false;
    v.b = b;
}

void setDate(Val& v, int32_t jd)
{
    v.type = VType::Date;
    v.null = false;
    v.jd = jd;
}

// p[3] is widened before the shift, so its top bit is not shifted into the sign of an int.
uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

uint64_t le64(const unsigned char* p)
{
    return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

using xbase::upperAZ;
using xbase::lowerAZ;
using xbase::rtrim;
using xbase::ltrim;
using xbase::alltrim;
using xbase::leadingNumber;
using xbase::roundHalfAway;

// STR(): right-aligned in len, dec decimals, fewer decimals when the number
// does not fit with them, asterisks when it does not fit at all. Each try
// is the runtime's number text, so a key equals the stored field text.
std::string strText(double v, int len, int dec)
{
    if (len <= 0) return std::string();
    if (dec < 0) dec = 0;
    if (std::isfinite(v)) {
        // Decimals are dropped one at a time. If len is 7 and the text with 2 decimals is 8
        // characters long, 1 decimal is tried, then 0, and only then the asterisks.
        for (int d = dec; d >= 0; --d) {
            std::string t = xbase::cellNumberText(v, d);
            if (t.size() <= static_cast<size_t>(len)) return std::string(static_cast<size_t>(len) - t.size(), ' ') + t;
        }
    }
    return std::string(static_cast<size_t>(len), '*');
}

std::string twoDigits(int v)
{
    // Values outside 0..99 fall back to plain digits, so the text is then not two characters wide.
    if (v < 0 || v > 99) return std::to_string(v);
    return {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
}

std::string dtosText(int32_t jd) { return xbase::dtos(xbase::Date::fromJulian(jd)); }

// The ordering follows a's type, and the parser ensures b is the same type or one of the same
// family. Text is compared bytewise over its full length with no blank padding. Dates and
// datetimes are compared as fractional days, using ms / 86400000.
int compareVals(const Val& a, const Val& b)
{
    switch (a.type) {
    case VType::Char: {
        int c = a.s.compare(b.s);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    case VType::Date:
    case VType::DateTime: {
        double x = a.jd + a.ms / 86400000.0, y = b.jd + b.ms / 86400000.0;
        return x < y ? -1 : x > y ? 1 : 0;
    }
    // False sorts before true.
    case VType::Logical: return a.b == b.b ? 0 : a.b ? 1 : -1;
    default: {
        double x = a.number(), y = b.number();
        return x < y ? -1 : x > y ? 1 : 0;
    }
    }
}

bool isEmptyVal(const Val& v)
{
    switch (v.type) {
    // Text counts as empty when it holds only blanks, tabs or line breaks, including the empty
    // string.
    case VType::Char: return v.s.find_first_not_of(" \t\r\n") == std::string::npos;
    case VType::Date:
    // A date is empty when its day number and time are both zero.
    case VType::DateTime: return v.jd == 0 && v.ms == 0;
    case VType::Logical: return !v.b;
    case VType::Int:
    case VType::Currency: return v.i == 0;
    default: return v.n == 0;
    }
}

// ---------------------------------------------------------------- lexer

enum class Tok { End, Num, Str, Ident, Sym, Dot };

// One token. Its pos records the offset where the token starts in the expression.
struct Token {
    Tok kind = Tok::End;
    std::string text;  // identifier (upper case), symbol, string contents, dot word (upper case)
    double num = 0;
    size_t pos = 0;
};

// Turns the expression into tokens, one per next() call, with i_ carrying the position from call
// to call. At the end of the input it keeps returning End.
class Lexer {
public:
    explicit Lexer(std::string_view s) : s_(s) {}

    Status next(Token& t)
    {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
        // Every call starts from a fresh token, so no text or number carries over from the
        // previous one.
        t = Token();
        t.pos = i_;
        if (i_ >= s_.size()) return Status::ok();
        char c = s_[i_];
        // A number starts with a digit, or with a dot directly followed by a digit. So ".5" is a
        // number, but ".T." is not.
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            (c == '.' && i_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_ + 1])))) {
            size_t start = i_;
            while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.')) ++i_;
            std::string_view num = s_.substr(start, i_ - start);
            auto r = std::from_chars(num.data(), num.data() + num.size(), t.num);
            if (r.ec != std::errc() || r.ptr != num.data() + num.size())
                return Status::invalidArgument("bad number \"" + std::string(num) + "\"");
            t.kind = Tok::Num;
            return Status::ok();
        }
        // There are three quoting forms and no escapes. The string ends at the first matching
        // closing character, so 'it''s' gives "it" followed by a second string.
        if (c == '\'' || c == '"' || c == '[') {
            char close = c == '[' ? ']' : c;
            size_t end = s_.find(close, i_ + 1);
            if (end == std::string_view::npos) return Status::invalidArgument("unterminated string");
            t.kind = Tok::Str;
            t.text = std::string(s_.substr(i_ + 1, end - i_ - 1));
            i_ = end + 1;
            return Status::ok();
        }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t start = i_;
            while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_')) ++i_;
            t.kind = Tok::Ident;
            // Identifiers are upper-cased here, so field and function lookup ignore case.
            t.text = upperAZ(std::string(s_.substr(start, i_ - start)));
            return Status::ok();
        }
        if (c == '.') {
            size_t end = s_.find('.', i_ + 1);
            // A dot word is at most three letters between two dots. Only .AND. .OR. .NOT. .T. .F.
            // .Y. .N. qualify, and any other text falls through to the alias check below.
            if (end != std::string_view::npos && end - i_ - 1 <= 3) {
                std::string w = upperAZ(std::string(s_.substr(i_ + 1, end - i_ - 1)));
                if (w == "AND" || w == "OR" || w == "NOT" || w == "T" || w == "F" || w == "Y" || w == "N") {
                    t.kind = Tok::Dot;
                    t.text = w;
                    i_ = end + 1;
                    return Status::ok();
                }
            }
            // alias.field, as "alias->field".
            if (i_ + 1 < s_.size() && (std::isalpha(static_cast<unsigned char>(s_[i_ + 1])) || s_[i_ + 1] == '_')) {
                t.kind = Tok::Sym;
                t.text = "->";
                ++i_;
                return Status::ok();
            }
            return Status::invalidArgument("unexpected \".\"");
        }
        // Two-character symbols are tried before single ones, so "<=" is not split into "<" and
        // "=".
        static const char* two[] = {"**", "==", "!=", "<>", "<=", ">=", "->"};
        for (const char* s : two) {
            if (s_.substr(i_, 2) == s) {
                t.kind = Tok::Sym;
                t.text = s;
                i_ += 2;
                return Status::ok();
            }
        }
        if (std::strchr("+-*/%^()=<>#$!,", c)) {
            t.kind = Tok::Sym;
            t.text = std::string(1, c);
            ++i_;
            return Status::ok();
        }
        return Status::invalidArgument(std::string("unexpected character \"") + c + "\"");
    }

private:
    std::string_view s_;
    size_t i_ = 0;
};

// ---------------------------------------------------------------- parser

using NodeP = std::unique_ptr<ExprNode>;

NodeP makeNode(Op op, VType type)
{
    auto n = std::make_unique<ExprNode>();
    n->op = op;
    n->type = type;
    return n;
}

// A precedence-climbing parser with one token of lookahead in tok_. Each parseX leaves tok_ on the
// first token it did not use. From loosest to tightest binding: .OR., .AND., .NOT./!, relational,
// + and -, * / %, ^ and **, unary sign, primary. Type errors are reported while parsing, so eval
// can assume its operands have the right types.
class Parser {
public:
    Parser(std::string_view text, const TableSchema& schema, bool guessLongNames)
        : lex_(text), schema_(schema), guessLongNames_(guessLongNames) {}

    Status parse(NodeP& out)
    {
        // Loads the first token before descent begins.
        Status s = advance();
        if (!s) return s;
        s = parseOr(out);
        if (!s) return s;
        // Any token left over, such as the second "<" in a<b<c, is an error.
        if (tok_.kind != Tok::End) return Status::invalidArgument("unexpected \"" + tokText() + "\"");
        return Status::ok();
    }

private:
    Status advance() { return lex_.next(tok_); }
    bool isSym(const char* s) const { return tok_.kind == Tok::Sym && tok_.text == s; }
    bool isDot(const char* s) const { return tok_.kind == Tok::Dot && tok_.text == s; }
    std::string tokText() const
    {
        switch (tok_.kind) {
        case Tok::End: return "end of expression";
        case Tok::Dot: return "." + tok_.text + ".";
        case Tok::Num: return "number";
        case Tok::Str: return "string";
        default: return tok_.text;
        }
    }

    static Status mismatch(const char* what) { return Status::invalidArgument(std::string("type mismatch in ") + what); }

    static void inheritNull(ExprNode& n)
    {
        for (auto& a : n.args)
            if (a->nullable) n.nullable = true;
    }

    // l is moved into the node before out is assigned. This lets the loops pass the same pointer
    // as l and out, which builds left-associative trees: a+b+c becomes (a+b)+c.
    Status binary(Op op, VType type, NodeP& l, NodeP r, NodeP& out)
    {
        auto n = makeNode(op, type);
        n->args.push_back(std::move(l));
        n->args.push_back(std::move(r));
        inheritNull(*n);
        out = std::move(n);
        return Status::ok();
    }

    Status parseOr(NodeP& out)
    {
        Status s = parseAnd(out);
        while (s && isDot("OR")) {
            if (!(s = advance())) return s;
            NodeP r;
            if (!(s = parseAnd(r))) return s;
            if (out->type != VType::Logical || r->type != VType::Logical) return mismatch(".OR.");
            s = binary(Op::Or, VType::Logical, out, std::move(r), out);
        }
        return s;
    }

    Status parseAnd(NodeP& out)
    {
        Status s = parseNot(out);
        while (s && isDot("AND")) {
            if (!(s = advance())) return s;
            NodeP r;
            if (!(s = parseNot(r))) return s;
            if (out->type != VType::Logical || r->type != VType::Logical) return mismatch(".AND.");
            s = binary(Op::And, VType::Logical, out, std::move(r), out);
        }
        return s;
    }

    Status parseNot(NodeP& out)
    {
        // Negation recurses, so "!!x" nests two Not nodes, and its operand binds tighter than
        // .AND.
        if (isDot("NOT") || isSym("!")) {
            Status s = advance();
            if (!s) return s;
            NodeP a;
            if (!(s = parseNot(a))) return s;
            if (a->type != VType::Logical) return mismatch(".NOT.");
            auto n = makeNode(Op::Not, VType::Logical);
            n->args.push_back(std::move(a));
            inheritNull(*n);
            out = std::move(n);
            return Status::ok();
        }
        return parseRel(out);
    }

    Status parseRel(NodeP& out)
    {
        Status s = parseAdd(out);
        if (!s) return s;
        // Only one relational operator is taken, with no loop. A chain is therefore rejected by
        // parse() as a trailing token.
        static const struct { const char* sym; Op op; } rels[] = {
            {"==", Op::ExactEq}, {"=", Op::Eq}, {"!=", Op::Ne}, {"<>", Op::Ne}, {"#", Op::Ne},
            {"<=", Op::Le}, {">=", Op::Ge}, {"<", Op::Lt}, {">", Op::Gt}, {"$", Op::Contains},
        };
        for (const auto& r : rels) {
            if (!isSym(r.sym)) continue;
            if (!(s = advance())) return s;
            NodeP rhs;
            if (!(s = parseAdd(rhs))) return s;
            // Operands are compatible when they have the same type, are both numeric, or are both
            // date or datetime.
            bool same = out->type == rhs->type || (isNumeric(out->type) && isNumeric(rhs->type)) ||
                        ((out->type == VType::Date || out->type == VType::DateTime) &&
                         (rhs->type == VType::Date || rhs->type == VType::DateTime));
            if (!same) return mismatch(r.sym);
            // $ is accepted only on text. The check on the left operand also covers the right one
            // through the compatibility test above.
            if (r.op == Op::Contains && out->type != VType::Char) return mismatch("$");
            return binary(r.op, VType::Logical, out, std::move(rhs), out);
        }
        return s;
    }

    Status parseAdd(NodeP& out)
    {
        Status s = parseMul(out);
        while (s && (isSym("+") || isSym("-"))) {
            bool plus = tok_.text == "+";
            if (!(s = advance())) return s;
            NodeP r;
            if (!(s = parseMul(r))) return s;
            VType a = out->type, b = r->type;
            // Joining text adds the widths. "-" on text keeps the total width because it only
            // moves blanks, and the result is fixed only when both sides are.
            if (a == VType::Char && b == VType::Char) {
                int w = out->width + r->width;
                bool fixed = out->fixed && r->fixed;
                s = binary(plus ? Op::Concat : Op::ConcatTrim, VType::Char, out, std::move(r), out);
                out->width = w;
                out->fixed = fixed;
            } else if (isNumeric(a) && isNumeric(b)) {
                s = binary(plus ? Op::Add : Op::Sub, VType::Num, out, std::move(r), out);
            } else if (a == VType::Date && isNumeric(b)) {
                s = binary(plus ? Op::DatePlus : Op::DateMinusNum, VType::Date, out, std::move(r), out);
            } else if (plus && isNumeric(a) && b == VType::Date) {
                // Number + date swaps the operands so that the date always comes first: 5 + d
                // becomes DatePlus(d, 5).
                s = binary(Op::DatePlus, VType::Date, r, std::move(out), out);
            } else if (!plus && a == VType::Date && b == VType::Date) {
                // Date minus date gives a number of days.
                s = binary(Op::DateDiff, VType::Num, out, std::move(r), out);
            } else {
                return mismatch(plus ? "+" : "-");
            }
        }
        return s;
    }

    Status parseMul(NodeP& out)
    {
        Status s = parsePow(out);
        while (s && (isSym("*") || isSym("/") || isSym("%"))) {
            Op op = tok_.text == "*" ? Op::Mul : tok_.text == "/" ? Op::Div : Op::Mod;
            std::string sym = tok_.text;
            if (!(s = advance())) return s;
            NodeP r;
            if (!(s = parsePow(r))) return s;
            if (!isNumeric(out->type) || !isNumeric(r->type)) return mismatch(sym.c_str());
            s = binary(op, VType::Num, out, std::move(r), out);
        }
        return s;
    }

    Status parsePow(NodeP& out)
    {
        Status s = parseUnary(out);
        // The loop makes ^ left-associative: 2^3^2 is (2^3)^2 = 64.
        while (s && (isSym("^") || isSym("**"))) {
            if (!(s = advance())) return s;
            NodeP r;
            if (!(s = parseUnary(r))) return s;
            if (!isNumeric(out->type) || !isNumeric(r->type)) return mismatch("^");
            s = binary(Op::Pow, VType::Num, out, std::move(r), out);
        }
        return s;
    }

    Status parseUnary(NodeP& out)
    {
        if (isSym("-") || isSym("+")) {
            bool neg = tok_.text == "-";
            Status s = advance();
            if (!s) return s;
            NodeP a;
            if (!(s = parseUnary(a))) return s;
            if (!isNumeric(a->type)) return mismatch("unary sign");
            // Unary plus only checks the type and hands back its operand unchanged.
            if (!neg) {
                out = std::move(a);
                return Status::ok();
            }
            auto n = makeNode(Op::Neg, VType::Num);
            n->args.push_back(std::move(a));
            inheritNull(*n);
            out = std::move(n);
            return Status::ok();
        }
        return parsePrimary(out);
    }

    Status parsePrimary(NodeP& out)
    {
        Status s;
        if (tok_.kind == Tok::Num) {
            out = makeNode(Op::Const, VType::Num);
            setNum(out->value, tok_.num);
            return advance();
        }
        if (tok_.kind == Tok::Str) {
            out = makeNode(Op::Const, VType::Char);
            // A string constant's width is its length, and it keeps the default fixed = true.
            out->width = static_cast<int>(tok_.text.size());
            setChar(out->value, tok_.text);
            return advance();
        }
        // .T. and .Y. are true, and .F. and .N. are false.
        if (tok_.kind == Tok::Dot && tok_.text != "AND" && tok_.text != "OR" && tok_.text != "NOT") {
            out = makeNode(Op::Const, VType::Logical);
            setLogical(out->value, tok_.text == "T" || tok_.text == "Y");
            return advance();
        }
        if (isSym("(")) {
            if (!(s = advance())) return s;
            if (!(s = parseOr(out))) return s;
            if (!isSym(")")) return Status::invalidArgument("\")\" expected");
            return advance();
        }
        if (tok_.kind == Tok::Ident) {
            std::string name = tok_.text;
            if (!(s = advance())) return s;
            if (isSym("(")) return parseCall(name, out);
            // The alias is dropped. Only the name after "->" is looked up, in this table.
            if (isSym("->")) {
                // alias->field: the alias names this table (FIELD-> as well).
                if (!(s = advance())) return s;
                if (tok_.kind != Tok::Ident) return Status::invalidArgument("field name expected after ->");
                name = tok_.text;
                if (!(s = advance())) return s;
            }
            return fieldRef(name, out);
        }
        return Status::invalidArgument("unexpected " + tokText());
    }

    // Resolves a name to a field and builds a Field leaf. A field with flag bit 0x01 is never
    // matched and never counted when null bits are numbered.
    Status fieldRef(const std::string& name, NodeP& out)
    {
        const FieldDesc* f = nullptr;
        for (const FieldDesc& d : schema_.fields)
            if (!f && upperAZ(d.name) == name && !(d.flags & 0x01)) f = &d;
        // When guessing, a name longer than 10 characters is tried by its first 10: CUSTOMERNAME
        // finds a stored CUSTOMERNA.
        if (!f && guessLongNames_ && name.size() > 10) {
            for (const FieldDesc& d : schema_.fields)
                if (!f && upperAZ(d.name) == name.substr(0, 10) && !(d.flags & 0x01)) f = &d;
        }
        if (!f) {
            if (name.size() > 10)
                return Status::invalidArgument("field " + name + " is not in the table (a long field name known only to its database container)");
            return Status::invalidArgument("field " + name + " is not in the table");
        }
        VType t;
        switch (f->type) {
        case 'C': case 'V': t = VType::Char; break;
        case 'N': case 'F': case 'B': t = VType::Num; break;
        case 'D': t = VType::Date; break;
        case 'T': t = VType::DateTime; break;
        case 'L': t = VType::Logical; break;
        case 'I': t = VType::Int; break;
        case 'Y': t = VType::Currency; break;
        default:
            return Status::invalidArgument("field " + name + " of type " + std::string(1, f->type) + " cannot be part of an index expression");
        }
        // These fixed lengths match the 1-, 4- and 8-byte reads in evalField, so those reads stay
        // inside the field.
        if ((f->type == 'I' && f->length != 4) || ((f->type == 'Y' || f->type == 'T' || f->type == 'B') && f->length != 8) ||
            (f->type == 'D' && f->length != 8) || (f->type == 'L' && f->length != 1) || f->length == 0)
            return Status::invalidArgument("field " + name + " has an unexpected length");
        // Together with the length check in Expr::eval, this keeps every field read within the
        // record buffer.
        if (f->offset + f->length > schema_.recordLength)
            return Status::invalidArgument("field " + name + " lies outside the record");
        auto n = makeNode(Op::Field, t);
        n->ftype = f->type;
        n->offset = f->offset;
        n->flen = f->length;
        n->width = t == VType::Char ? f->length : 0;
        // Type V can hold a shorter value, so it is not fixed-width.
        n->fixed = f->type != 'V';
        // Null and varying-length bits live in _NullFlags: one bit per
        // nullable field, and one per V/Q field after it, in field order.
        int bit = 0;
        const FieldDesc* flags = nullptr;
        for (const FieldDesc& d : schema_.fields) {
            // If several '0' fields exist, the last one is used.
            if (d.type == '0') flags = &d;
        }
        for (const FieldDesc& d : schema_.fields) {
            if (d.flags & 0x01) continue;
            bool nullable = (d.flags & 0x02) != 0;
            bool varying = d.type == 'V' || d.type == 'Q';
            if (&d == f) {
                if (nullable) n->nullBit = bit;
                if (varying) n->varBit = bit + (nullable ? 1 : 0);
            }
            // Example: A nullable, B of type V, C nullable and of type V. Then A gets null bit 0,
            // B gets var bit 1, and C gets null bit 2 and var bit 3.
            bit += (nullable ? 1 : 0) + (varying ? 1 : 0);
        }
        if (n->nullBit >= 0 || n->varBit >= 0) {
            // The byte holding the highest bit used must lie within _NullFlags. Bit 9 needs byte
            // 1, so the field must be at least 2 bytes long.
            if (!flags || static_cast<uint32_t>((std::max(n->nullBit, n->varBit)) / 8) >= flags->length ||
                flags->offset + flags->length > schema_.recordLength)
                return Status::invalidArgument("field " + name + " needs the _NullFlags field, which the table lacks");
            n->nullOffset = flags->offset;
        }
        n->nullable = n->nullBit >= 0;
        out = std::move(n);
        return Status::ok();
    }

    static bool constInt(const ExprNode& n, int& v)
    {
        // Only a plain numeric literal counts, and it is truncated toward zero. LEFT(x, 2+1)
        // therefore has no constant count.
        if (n.op != Op::Const || n.type != VType::Num) return false;
        v = static_cast<int>(n.value.n);
        return true;
    }

    Status parseCall(const std::string& name, NodeP& out)
    {
        Status s = advance();  // past "("
        if (!s) return s;
        std::vector<NodeP> args;
        // An empty list is allowed, as DELETED() and RECNO() need.
        if (!isSym(")")) {
            for (;;) {
                NodeP a;
                if (!(s = parseOr(a))) return s;
                args.push_back(std::move(a));
                if (isSym(",")) {
                    if (!(s = advance())) return s;
                    continue;
                }
                break;
            }
        }
        if (!isSym(")")) return Status::invalidArgument("\")\" expected after the arguments of " + name);
        if (!(s = advance())) return s;
        return typeCall(name, std::move(args), out);
    }

    Status typeCall(const std::string& fname, std::vector<NodeP> args, NodeP& out)
    {
        // VFP accepts the first four letters of a function name.
        struct Fn { const char* name; Op op; int minArgs, maxArgs; };
        static const Fn fns[] = {
            {"UPPER", Op::Upper, 1, 1}, {"LOWER", Op::Lower, 1, 1}, {"LEFT", Op::Left, 2, 2},
            {"RIGHT", Op::Right, 2, 2}, {"SUBSTR", Op::Substr, 2, 3}, {"TRIM", Op::Rtrim, 1, 1},
            {"RTRIM", Op::Rtrim, 1, 1}, {"LTRIM", Op::Ltrim, 1, 1}, {"ALLTRIM", Op::Alltrim, 1, 1},
            {"PADL", Op::Padl, 2, 3}, {"PADR", Op::Padr, 2, 3}, {"PADC", Op::Padc, 2, 3},
            {"STR", Op::Str, 1, 3}, {"STRZERO", Op::StrZero, 1, 3}, {"DTOS", Op::Dtos, 1, 1},
            {"DTOC", Op::Dtoc, 1, 1}, {"TTOS", Op::Ttos, 1, 1}, {"TTOD", Op::Ttod, 1, 1},
            {"YEAR", Op::Year, 1, 1}, {"MONTH", Op::Month, 1, 1}, {"DAY", Op::Day, 1, 1},
            {"VAL", Op::ValFn, 1, 1}, {"IIF", Op::Iif, 3, 3}, {"DELETED", Op::Deleted, 0, 0},
            {"RECNO", Op::Recno, 0, 0}, {"EMPTY", Op::Empty, 1, 1}, {"ISNULL", Op::IsNull, 1, 1},
            {"NVL", Op::Nvl, 2, 2}, {"BINTOC", Op::Bintoc, 1, 2}, {"SPACE", Op::Space, 1, 1},
            {"REPLICATE", Op::Replicate, 2, 2}, {"CHR", Op::Chr, 1, 1}, {"ASC", Op::Asc, 1, 1},
            {"LEN", Op::Len, 1, 1}, {"INT", Op::Int, 1, 1}, {"ROUND", Op::Round, 2, 2},
            {"ABS", Op::Abs, 1, 1}, {"MAX", Op::Max, 2, 2}, {"MIN", Op::Min, 2, 2},
        };
        const Fn* fn = nullptr;
        for (const Fn& f : fns) {
            std::string full = f.name;
            // A name of four or more letters matches as a prefix, and the first prefix match is
            // kept. An exact name overrides it and ends the search: "ALLT" finds ALLTRIM, "STR"
            // finds STR, and "STRZ" finds STRZERO.
            if (fname == full || (fname.size() >= 4 && full.compare(0, fname.size(), fname) == 0 && fn == nullptr)) {
                fn = &f;
                if (fname == full) break;
            }
        }
        if (!fn) return Status::invalidArgument("function " + fname + "() is not supported in index expressions");
        int argc = static_cast<int>(args.size());
        if (argc < fn->minArgs || argc > fn->maxArgs)
            return Status::invalidArgument("wrong number of arguments to " + std::string(fn->name) + "()");
        // Builds the mismatch message with the 1-based position of the argument.
        auto want = [&](int i, bool ok) { return ok ? Status::ok() : mismatch((std::string(fn->name) + "() argument " + std::to_string(i + 1)).c_str()); };
        auto isChar = [&](int i) { return args[static_cast<size_t>(i)]->type == VType::Char; };
        auto isNum = [&](int i) { return isNumeric(args[static_cast<size_t>(i)]->type); };
        auto isDay = [&](int i) { VType t = args[static_cast<size_t>(i)]->type; return t == VType::Date || t == VType::DateTime; };
        // Every call node starts out as text. Cases that return another type overwrite it below.
        auto n = makeNode(fn->op, VType::Char);
        const ExprNode* a0 = args.empty() ? nullptr : args[0].get();
        int c = 0;
        Status st;
        switch (fn->op) {
        case Op::Upper: case Op::Lower:
            if (!(st = want(0, isChar(0)))) return st;
            n->width = a0->width;
            n->fixed = a0->fixed;
            break;
        case Op::Left: case Op::Right:
            if (!(st = want(0, isChar(0)))) return st;
            if (!(st = want(1, isNum(1)))) return st;
            // A constant count gives an exact width, so LEFT(name, 5) on a 20-wide field gives 5,
            // and a negative count clamps to 0. Without a constant, only the input width bounds
            // the result.
            if (constInt(*args[1], c)) {
                n->width = std::min(std::max(0, c), a0->width);
                n->fixed = a0->fixed;
            } else {
                n->width = a0->width;
                n->fixed = false;
            }
            break;
        case Op::Substr: {
            if (!(st = want(0, isChar(0)))) return st;
            if (!(st = want(1, isNum(1)))) return st;
            if (argc == 3 && !(st = want(2, isNum(2)))) return st;
            int start = 0, len = 0;
            bool cs = constInt(*args[1], start);
            bool cl = argc == 3 && constInt(*args[2], len);
            // With a constant start at 1 or more, SUBSTR(x, 3, 4) on width 10 has rest = 8 and
            // width 4. A non-constant length keeps width 8 but drops fixed.
            if (cs && start >= 1) {
                int rest = std::max(0, a0->width - start + 1);
                if (argc == 3 && cl) {
                    n->width = std::min(std::max(0, len), rest);
                    n->fixed = a0->fixed;
                } else if (argc == 2) {
                    n->width = rest;
                    n->fixed = a0->fixed;
                } else {
                    n->width = rest;
                    n->fixed = false;
                }
            } else {
                n->width = a0->width;
                n->fixed = false;
            }
            break;
        }
        // Trimming can only shorten text, so the width stays as an upper bound.
        case Op::Rtrim: case Op::Ltrim: case Op::Alltrim:
            if (!(st = want(0, isChar(0)))) return st;
            n->width = a0->width;
            n->fixed = false;
            break;
        case Op::Padl: case Op::Padr: case Op::Padc:
            if (!(st = want(0, isChar(0)))) return st;
            if (!(st = want(1, isNum(1)))) return st;
            if (argc == 3 && !(st = want(2, isChar(2)))) return st;
            // The result width is the pad length, so that length must be known while parsing.
            if (!constInt(*args[1], c) || c < 0) return Status::invalidArgument(std::string(fn->name) + "() needs a constant length");
            n->width = c;
            n->fixed = true;
            break;
        case Op::Str: case Op::StrZero: {
            if (!(st = want(0, isNum(0)))) return st;
            // Without further arguments, STR uses length 10 and 0 decimals, and the result width
            // is the length.
            int len = 10, dec = 0;
            if (argc >= 2 && (!isNum(1) || !constInt(*args[1], len) || len < 1 || len > 255))
                return Status::invalidArgument(std::string(fn->name) + "() needs a constant length");
            if (argc >= 3 && (!isNum(2) || !constInt(*args[2], dec) || dec < 0 || dec > 18))
                return Status::invalidArgument(std::string(fn->name) + "() needs constant decimals");
            n->width = len;
            n->fixed = true;
            break;
        }
        case Op::Dtos:
            if (!(st = want(0, isDay(0)))) return st;
            n->width = 8;
            break;
        case Op::Ttos:
            if (!(st = want(0, isDay(0)))) return st;
            n->width = 14;
            break;
        case Op::Dtoc:
            if (!(st = want(0, isDay(0)))) return st;
            // The width is measured from the text dtoc gives for a default Date.
            n->width = static_cast<int>(xbase::dtoc(xbase::Date()).size());
            break;
        case Op::Ttod:
            if (!(st = want(0, isDay(0)))) return st;
            n->type = VType::Date;
            break;
        case Op::Year: case Op::Month: case Op::Day:
            if (!(st = want(0, isDay(0)))) return st;
            n->type = VType::Num;
            break;
        case Op::ValFn: case Op::Asc: case Op::Len:
            if (!(st = want(0, isChar(0)))) return st;
            n->type = VType::Num;
            break;
        case Op::Iif: {
            if (!(st = want(0, args[0]->type == VType::Logical))) return st;
            VType t1 = args[1]->type, t2 = args[2]->type;
            // Both branches must be compatible. Mixed numeric branches, and Int or Currency
            // branches, become Num, and eval converts the chosen value to match.
            bool same = t1 == t2 || (isNumeric(t1) && isNumeric(t2));
            if (!same) return mismatch("IIF()");
            n->type = isNumeric(t1) && t1 != t2 ? VType::Num : t1;
            if (t1 == VType::Int || t1 == VType::Currency) n->type = VType::Num;
            n->width = std::max(args[1]->width, args[2]->width);
            // Fixed only when both branches are fixed and of equal width.
            n->fixed = args[1]->fixed && args[2]->fixed && args[1]->width == args[2]->width;
            break;
        }
        case Op::Deleted:
            n->type = VType::Logical;
            break;
        case Op::Recno:
            n->type = VType::Num;
            break;
        // EMPTY() and ISNULL() accept an argument of any type.
        case Op::Empty: case Op::IsNull:
            n->type = VType::Logical;
            break;
        case Op::Nvl: {
            VType t1 = args[0]->type, t2 = args[1]->type;
            if (!(t1 == t2 || (isNumeric(t1) && isNumeric(t2)))) return mismatch("NVL()");
            // Equal types pass through, and mixed numeric types become Num.
            n->type = t1 == t2 ? t1 : VType::Num;
            n->width = std::max(args[0]->width, args[1]->width);
            n->fixed = args[0]->fixed && args[1]->fixed && args[0]->width == args[1]->width;
            break;
        }
        case Op::Bintoc: {
            if (!(st = want(0, isNum(0)))) return st;
            int size = 4;
            if (argc == 2 && (!isNum(1) || !constInt(*args[1], size))) return Status::invalidArgument("BINTOC() needs a constant size");
            // Only sizes 1, 2 and 4 are accepted. Without a size argument the default is 4.
            if (size != 1 && size != 2 && size != 4) return Status::invalidArgument("BINTOC() size must be 1, 2 or 4");
            n->width = size;
            break;
        }
        case Op::Space:
            if (!(st = want(0, isNum(0)))) return st;
            if (!constInt(*args[0], c) || c < 0 || c > 255) return Status::invalidArgument("SPACE() needs a constant length");
            n->width = c;
            break;
        case Op::Replicate:
            if (!(st = want(0, isChar(0)))) return st;
            if (!(st = want(1, isNum(1)))) return st;
            // The repeated text may not exceed 255 characters, given as count times the argument's
            // width.
            if (!constInt(*args[1], c) || c < 0 || c * a0->width > 255)
                return Status::invalidArgument("REPLICATE() needs a small constant count");
            n->width = a0->width * c;
            n->fixed = a0->fixed;
            break;
        case Op::Chr:
            if (!(st = want(0, isNum(0)))) return st;
            n->width = 1;
            break;
        case Op::Int: case Op::Abs:
            if (!(st = want(0, isNum(0)))) return st;
            n->type = VType::Num;
            break;
        case Op::Round:
            if (!(st = want(0, isNum(0)))) return st;
            if (!(st = want(1, isNum(1)))) return st;
            n->type = VType::Num;
            break;
        case Op::Max: case Op::Min: {
            VType t1 = args[0]->type, t2 = args[1]->type;
            if (!(t1 == t2 || (isNumeric(t1) && isNumeric(t2)))) return mismatch(fn->name);
            n->type = isNumeric(t1) ? VType::Num : t1;
            n->width = std::max(args[0]->width, args[1]->width);
            n->fixed = args[0]->fixed && args[1]->fixed && args[0]->width == args[1]->width;
            break;
        }
        default:
            return Status::invalidArgument("function " + fname + "() is not supported");
        }
        n->args = std::move(args);
        // ISNULL() is never null. NVL() is null only when both of its arguments can be.
        if (fn->op != Op::IsNull && fn->op != Op::Nvl) inheritNull(*n);
        if (fn->op == Op::Nvl) n->nullable = n->args[0]->nullable && n->args[1]->nullable;
        out = std::move(n);
        return Status::ok();
    }

    Lexer lex_;
    const TableSchema& schema_;
    bool guessLongNames_;
    Token tok_;
};

// ---------------------------------------------------------------- evaluator

struct Ctx {
    // A reference to the caller's record, valid only for the duration of one evaluation.
    const std::string& rec;
    uint32_t recno;
};

Status eval(const ExprNode& n, const Ctx& c, Val& out);

// Evaluates every argument in order and stops at the first error. vals needs room for all
// arguments, and eval passes three, which is the most any operation takes.
Status evalArgs(const ExprNode& n, const Ctx& c, Val* vals, bool& anyNull)
{
    anyNull = false;
    for (size_t i = 0; i < n.args.size(); ++i) {
        Status s = eval(*n.args[i], c, vals[i]);
        if (!s) return s;
        if (vals[i].null) anyNull = true;
    }
    return Status::ok();
}

// A null carries the node's own type, so callers can still see which kind of value is missing.
void setNull(Val& out, const ExprNode& n)
{
    out = Val();
    out.type = n.type;
    out.null = true;
}

Status evalField(const ExprNode& n, const Ctx& c, Val& out)
{
    const auto* r = reinterpret_cast<const unsigned char*>(c.rec.data());
    if (n.nullBit >= 0) {
        // Bit k lies in byte k / 8, counting from the low bit: bit 10 is byte 1, mask 0x04.
        unsigned char byte = r[n.nullOffset + static_cast<uint32_t>(n.nullBit / 8)];
        if (byte & (1u << (n.nullBit % 8))) {
            setNull(out, n);
            return Status::ok();
        }
    }
    const unsigned char* p = r + n.offset;
    const char* cp = reinterpret_cast<const char*>(p);
    switch (n.ftype) {
    case 'C':
        setChar(out, std::string(cp, n.flen));
        break;
    case 'V': {
        uint32_t len = n.flen;
        if (n.varBit >= 0 && (r[n.nullOffset + static_cast<uint32_t>(n.varBit / 8)] & (1u << (n.varBit % 8))))
            len = std::min<uint32_t>(p[n.flen - 1], n.flen);
        setChar(out, std::string(cp, len));
        break;
    }
    case 'N': case 'F':
        // N and F fields are stored as text and parsed as a leading number.
        setNum(out, leadingNumber(std::string_view(cp, n.flen)));
        break;
    case 'B': {
        // B holds an 8-byte little-endian double. memcpy moves the bits without breaking aliasing
        // rules.
        uint64_t u = le64(p);
        double d;
        std::memcpy(&d, &u, sizeof d);
        setNum(out, d);
        break;
    }
    case 'D':
        // D is stored as 8 characters and converted to a day number.
        setDate(out, xbase::stod(std::string_view(cp, 8)).julian());
        break;
    case 'T':
        out = Val();
        out.type = VType::DateTime;
        // T holds a little-endian day number followed by the milliseconds into that day.
        out.jd = static_cast<int32_t>(le32(p));
        out.ms = static_cast<int32_t>(le32(p + 4));
        break;
    case 'L':
        // Only T, t, Y and y read as true. Every other byte, blank included, reads as false.
        setLogical(out, p[0] == 'T' || p[0] == 't' || p[0] == 'Y' || p[0] == 'y');
        break;
    case 'I':
        out = Val();
        out.type = VType::Int;
        out.i = static_cast<int32_t>(le32(p));
        break;
    case 'Y':
        out = Val();
        out.type = VType::Currency;
        out.i = static_cast<int64_t>(le64(p));
        break;
    default:
        return Status::invalidArgument("field type cannot be evaluated");
    }
    return Status::ok();
}

Status eval(const ExprNode& n, const Ctx& c, Val& out)
{
    if (n.op == Op::Const) {
        out = n.value;
        return Status::ok();
    }
    if (n.op == Op::Field) return evalField(n, c, out);
    if (n.op == Op::Deleted) {
        // A record is deleted when its first byte is '*'.
        setLogical(out, !c.rec.empty() && c.rec[0] == '*');
        return Status::ok();
    }
    if (n.op == Op::Recno) {
        setNum(out, c.recno);
        return Status::ok();
    }
    Val v[3];
    bool anyNull = false;
    // IIF, NVL, ISNULL, .AND., .OR. look at their arguments themselves.
    Status s = evalArgs(n, c, v, anyNull);
    if (!s) return s;
    switch (n.op) {
    case Op::IsNull:
        setLogical(out, v[0].null);
        return Status::ok();
    case Op::Nvl:
        out = v[0].null ? std::move(v[1]) : std::move(v[0]);
        // When the node is typed Num, an Int or Currency value is turned into a plain number.
        if (n.type == VType::Num && !out.null && out.type != VType::Num) setNum(out, out.number());
        return Status::ok();
    case Op::Iif: {
        // A null condition selects the else branch.
        bool cond = !v[0].null && v[0].b;
        out = cond ? std::move(v[1]) : std::move(v[2]);
        if (n.type == VType::Num && !out.null && out.type != VType::Num) setNum(out, out.number());
        return Status::ok();
    }
    case Op::Empty:
        setLogical(out, !v[0].null && isEmptyVal(v[0]));
        return Status::ok();
    case Op::And:
        // Three-valued logic: .F. .AND. null gives .F., and .T. .AND. null gives null. .OR.
        // mirrors this with true winning.
        if ((!v[0].null && !v[0].b) || (!v[1].null && !v[1].b)) setLogical(out, false);
        else if (anyNull) setNull(out, n);
        else setLogical(out, true);
        return Status::ok();
    case Op::Or:
        if ((!v[0].null && v[0].b) || (!v[1].null && v[1].b)) setLogical(out, true);
        else if (anyNull) setNull(out, n);
        else setLogical(out, false);
        return Status::ok();
    default:
        break;
    }
    // Every other operation gives null as soon as any argument is null.
    if (anyNull) {
        setNull(out, n);
        return Status::ok();
    }
    // Numbers are clamped to ±1e9 before converting, so a huge count cannot overflow an int.
    auto intArg = [&](int i) { return static_cast<int>(std::clamp(v[i].number(), -1e9, 1e9)); };
    switch (n.op) {
    case Op::Concat:
        setChar(out, v[0].s + v[1].s);
        break;
    case Op::ConcatTrim: {
        // The trailing blanks of the left side move to the end: "AB  " - "CD" gives "ABCD  ", so
        // the length is kept.
        std::string left = rtrim(v[0].s);
        size_t blanks = v[0].s.size() - left.size();
        setChar(out, left + v[1].s + std::string(blanks, ' '));
        break;
    }
    case Op::Add: setNum(out, v[0].number() + v[1].number()); break;
    case Op::Sub: setNum(out, v[0].number() - v[1].number()); break;
    case Op::Mul: setNum(out, v[0].number() * v[1].number()); break;
    case Op::Div:
        if (v[1].number() == 0) return Status::invalidArgument("division by zero");
        setNum(out, v[0].number() / v[1].number());
        break;
    case Op::Mod: {
        double b = v[1].number();
        if (b == 0) return Status::invalidArgument("division by zero");
        double r = std::fmod(v[0].number(), b);
        // MOD(-7, 3): fmod gives -1, whose sign differs from 3, so the result is 2.
        if (r != 0 && ((r < 0) != (b < 0))) r += b;  // sign of the divisor, as MOD()
        setNum(out, r);
        break;
    }
    case Op::Pow: setNum(out, std::pow(v[0].number(), v[1].number())); break;
    case Op::Neg: setNum(out, -v[0].number()); break;
    case Op::DatePlus:
        // An empty date (day 0) stays empty whatever is added or taken away.
        setDate(out, v[0].jd == 0 ? 0 : v[0].jd + static_cast<int32_t>(std::lround(v[1].number())));
        break;
    case Op::DateMinusNum:
        setDate(out, v[0].jd == 0 ? 0 : v[0].jd - static_cast<int32_t>(std::lround(v[1].number())));
        break;
    case Op::DateDiff: setNum(out, static_cast<double>(v[0].jd) - v[1].jd); break;
    case Op::Eq:
        // "ABC" = "AB" is true, but "AB" = "ABC" is false.
        if (v[0].type == VType::Char) {
            // The prefix rule: the left text begins with the right one.
            setLogical(out, v[0].s.compare(0, v[1].s.size(), v[1].s) == 0 && v[0].s.size() >= v[1].s.size());
        } else {
            setLogical(out, compareVals(v[0], v[1]) == 0);
        }
        break;
    case Op::ExactEq:
        // == ignores trailing blanks only: "AB " == "AB" is true, and "ABC" == "AB" is false.
        if (v[0].type == VType::Char) setLogical(out, rtrim(v[0].s) == rtrim(v[1].s));
        else setLogical(out, compareVals(v[0], v[1]) == 0);
        break;
    case Op::Ne:
        // On text, #, != and <> negate the same prefix test that = uses.
        if (v[0].type == VType::Char)
            setLogical(out, !(v[0].s.compare(0, v[1].s.size(), v[1].s) == 0 && v[0].s.size() >= v[1].s.size()));
        else setLogical(out, compareVals(v[0], v[1]) != 0);
        break;
    case Op::Lt: setLogical(out, compareVals(v[0], v[1]) < 0); break;
    case Op::Le: setLogical(out, compareVals(v[0], v[1]) <= 0); break;
    case Op::Gt: setLogical(out, compareVals(v[0], v[1]) > 0); break;
    case Op::Ge: setLogical(out, compareVals(v[0], v[1]) >= 0); break;
    // True when the left text appears in the right: "B" $ "ABC".
    case Op::Contains: setLogical(out, v[1].s.find(v[0].s) != std::string::npos); break;
    case Op::Not: setLogical(out, !v[0].b); break;
    case Op::Upper: setChar(out, upperAZ(std::move(v[0].s))); break;
    case Op::Lower: setChar(out, lowerAZ(v[0].s)); break;
    case Op::Left: {
        int k = std::max(0, intArg(1));
        setChar(out, v[0].s.substr(0, static_cast<size_t>(k)));
        break;
    }
    case Op::Right: {
        size_t k = static_cast<size_t>(std::max(0, intArg(1)));
        const std::string& s0 = v[0].s;
        // A count at or past the length returns the whole text.
        setChar(out, k >= s0.size() ? s0 : s0.substr(s0.size() - k));
        break;
    }
    case Op::Substr: {
        int start = intArg(1);
        const std::string& s0 = v[0].s;
        // A start outside the text gives an empty result. SUBSTR("ABCDE", 2, 3) is "BCD", and
        // without a length it runs to the end.
        if (start < 1 || static_cast<size_t>(start) > s0.size()) {
            setChar(out, std::string());
            break;
        }
        size_t from = static_cast<size_t>(start - 1);
        size_t len = n.args.size() == 3 ? static_cast<size_t>(std::max(0, intArg(2))) : std::string::npos;
        setChar(out, s0.substr(from, len));
        break;
    }
    case Op::Rtrim: setChar(out, rtrim(v[0].s)); break;
    case Op::Ltrim: setChar(out, ltrim(v[0].s)); break;
    case Op::Alltrim: setChar(out, alltrim(v[0].s)); break;
    case Op::Padl: case Op::Padr: case Op::Padc: {
        size_t w = static_cast<size_t>(std::max(0, intArg(1)));
        // The pad is the first character of the third argument, or a blank when that argument is
        // missing or empty.
        char pad = n.args.size() == 3 && !v[2].s.empty() ? v[2].s[0] : ' ';
        std::string s0 = std::move(v[0].s);
        // Text longer than the width is cut: PADR and PADC keep the left end.
        if (s0.size() >= w) {
            if (n.op == Op::Padl) s0 = s0.substr(s0.size() - w);  // keeps the right end, as PADL does
            else s0.resize(w);
        } else {
            size_t gap = w - s0.size();
            if (n.op == Op::Padl) s0 = std::string(gap, pad) + s0;
            else if (n.op == Op::Padr) s0 += std::string(gap, pad);
            else s0 = std::string(gap / 2, pad) + s0 + std::string(gap - gap / 2, pad);
        }
        setChar(out, std::move(s0));
        break;
    }
    case Op::Str: case Op::StrZero: {
        // The length comes from the width fixed at parse time, which was the constant length or
        // 10.
        int len = n.width;
        int dec = n.args.size() >= 3 ? intArg(2) : 0;
        std::string t = strText(v[0].number(), len, dec);
        // STRZERO turns blanks and the minus into zeros and then puts the minus first: "  -12"
        // becomes "-0012". Overflow asterisks are left as they are.
        if (n.op == Op::StrZero && t[0] != '*') {
            bool neg = t.find('-') != std::string::npos;
            for (char& ch : t)
                if (ch == ' ' || ch == '-') ch = '0';
            if (neg) t[0] = '-';
        }
        setChar(out, std::move(t));
        break;
    }
    case Op::Dtos: setChar(out, dtosText(v[0].jd)); break;
    case Op::Ttos: {
        // An empty date gives 14 blanks.
        if (v[0].jd == 0) {
            setChar(out, std::string(14, ' '));
            break;
        }
        // A Date argument has no time, so its time part reads 000000.
        int secs = v[0].type == VType::DateTime ? v[0].ms / 1000 : 0;
        // 45296000 ms gives 45296 seconds, which is 12:34:56, so the text ends in "123456".
        setChar(out, dtosText(v[0].jd) + twoDigits(secs / 3600) + twoDigits(secs / 60 % 60) + twoDigits(secs % 60));
        break;
    }
    case Op::Dtoc: setChar(out, xbase::dtoc(xbase::Date::fromJulian(v[0].jd))); break;
    case Op::Ttod: setDate(out, v[0].jd); break;
    case Op::Year: case Op::Month: case Op::Day: {
        xbase::Date d = xbase::Date::fromJulian(v[0].jd);
        setNum(out, n.op == Op::Year ? d.year() : n.op == Op::Month ? d.month() : d.day());
        break;
    }
    case Op::ValFn: setNum(out, leadingNumber(v[0].s)); break;
    case Op::Bintoc: {
        int size = n.width;
        // The value is truncated, clamped to the chosen size, and has its sign bit flipped, so the
        // bytes sort like the numbers: BINTOC(-1,1) is 0x7F and BINTOC(1,1) is 0x81.
        double x = std::trunc(v[0].number());
        int64_t iv = static_cast<int64_t>(std::clamp(x, -2147483648.0, 2147483647.0));
        uint32_t u;
        if (size == 1) u = static_cast<uint8_t>(static_cast<int8_t>(std::clamp<int64_t>(iv, -128, 127))) ^ 0x80u;
        else if (size == 2) u = static_cast<uint16_t>(static_cast<int16_t>(std::clamp<int64_t>(iv, -32768, 32767))) ^ 0x8000u;
        else u = static_cast<uint32_t>(static_cast<int32_t>(iv)) ^ 0x80000000u;
        std::string t(static_cast<size_t>(size), '\0');
        // The most significant byte goes first, so byte-wise order matches numeric order.
        for (int i = size - 1; i >= 0; --i) {
            t[static_cast<size_t>(i)] = static_cast<char>(u & 0xFF);
            u >>= 8;
        }
        setChar(out, std::move(t));
        break;
    }
    case Op::Space: setChar(out, std::string(static_cast<size_t>(n.width), ' ')); break;
    case Op::Replicate: {
        std::string t;
        // A zero or negative count gives empty text.
        for (int i = 0; i < intArg(1); ++i) t += v[0].s;
        setChar(out, std::move(t));
        break;
    }
    // Only the low 8 bits are used, so CHR(321) equals CHR(65).
    case Op::Chr: setChar(out, std::string(1, static_cast<char>(static_cast<unsigned char>(intArg(0) & 0xFF)))); break;
    // ASC of empty text is 0.
    case Op::Asc: setNum(out, v[0].s.empty() ? 0 : static_cast<unsigned char>(v[0].s[0])); break;
    case Op::Len: setNum(out, static_cast<double>(v[0].s.size())); break;
    case Op::Int: setNum(out, std::trunc(v[0].number())); break;
    case Op::Abs: setNum(out, std::fabs(v[0].number())); break;
    case Op::Round: setNum(out, roundHalfAway(v[0].number(), intArg(1))); break;
    case Op::Max: case Op::Min: {
        int cmp = compareVals(v[0], v[1]);
        // On a tie the first argument is returned.
        bool first = n.op == Op::Max ? cmp >= 0 : cmp <= 0;
        out = first ? std::move(v[0]) : std::move(v[1]);
        if (n.type == VType::Num && out.type != VType::Num) setNum(out, out.number());
        break;
    }
    default:
        return Status::invalidArgument("operation cannot be evaluated");
    }
    return Status::ok();
}

}  // namespace

// Defined here, where ExprNode is a complete type, so the tree can be destroyed.
Expr::~Expr() = default;

Status Expr::compile(std::string_view text, const TableSchema& schema, std::unique_ptr<Expr>& out, bool guessLongNames)
{
    std::unique_ptr<ExprNode> root;
    Parser p(text, schema, guessLongNames);
    Status s = p.parse(root);
    // Parse errors are prefixed with the expression text.
    if (!s) return Status::invalidArgument("expression \"" + std::string(text) + "\": " + s.message());
    std::unique_ptr<Expr> e(new Expr());
    e->text_ = std::string(text);
    e->root_ = std::move(root);
    // Only the record length is kept from the schema. The nodes already hold their offsets, so the
    // schema need not outlive the call.
    e->recordLength_ = schema.recordLength;
    out = std::move(e);
    return Status::ok();
}

// These accessors report the parse-time facts of the root node.
VType Expr::type() const { return root_->type; }
int Expr::width() const { return root_->width; }
bool Expr::fixedWidth() const { return root_->fixed; }
bool Expr::nullable() const { return root_->nullable; }
// True only when the whole expression is a single field reference.
bool Expr::isBareField() const { return root_->op == Op::Field; }

Status Expr::eval(const std::string& record, uint32_t recno, Val& out) const
{
    // Field offsets were checked against this length at compile time, so shorter records are
    // refused before any byte is read.
    if (record.size() < recordLength_)
        return Status::invalidArgument("record " + std::to_string(recno) + " is shorter than the table's record length");
    Ctx c{record, recno};
    return rdd::cdx::eval(*root_, c, out);
}

}  // namespace rdd::cdx
