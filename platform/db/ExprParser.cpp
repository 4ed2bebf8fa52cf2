/*
 * Compiles a filter expression text into a self-contained byte buffer stored in FFilterData. A
 * Lexer cuts the text into tokens, a recursive-descent Parser builds a flat vector of Node records
 * linked by index, and a Writer lays those nodes out as a header, a node area and a literal area,
 * with 16-bit offsets as references. When a constant meets a field, the field map picks the code
 * that decides how the constant's bytes are written. The parser and the writer call the same
 * EncodeConstant with the same map, so the code chosen while parsing matches the one written.
 * Every error is raised as EExprParserError, mostly carrying a 1-based text position.
 */
#include "platform/db/ExprParser.h"

#include "platform/db/Bcd.h"
#include "platform/db/DBConsts.h"
#include "platform/db/DataSet.h"
#include "platform/db/Fields.h"
#include "platform/rtl/SysUtils.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <optional>
#include <string>

namespace lark::db {

namespace {

// Limit on tree depth, checked by Parser::Add. It is also the limit on Nesting levels, which guard
// recursion that can pile up before any node is made, such as "((((" or "- - - -".
constexpr int MaxDepth = 256;

// ---- Tokens --------------------------------------------------------------------

enum class TokenKind { End, Number, Text, Name, Symbol };

// One lexical token; End is also what a default Token holds, so an empty text yields End at once.
struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;       // number as written, text value, name, symbol
    bool bracketed = false; // a [name]
    // 1-based offset of the token's first character, used in every error message.
    std::size_t position = 0; // 1-based
};

// Works on a string_view, so the text passed to TExprParser must outlive the Lexer.
class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}

    Token Next()
    {
        // Skips control characters and spaces, but stops at NUL, which later reaches the symbol
        // check and is reported as unexpected "#0".
        while (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) <= ' ' && text_[pos_] != '\0')
            ++pos_;
        Token token;
        token.position = pos_ + 1;
        if (pos_ >= text_.size())
            return token;
        const char c = text_[pos_];
        // ".5" starts a number, but a lone "." falls through to the symbol check and is rejected.
        if (IsDigit(c) || (c == '.' && pos_ + 1 < text_.size() && IsDigit(text_[pos_ + 1])))
            return Number(token);
        if (c == '\'')
            return Quoted(token);
        if (c == '[')
            return Bracketed(token);
        // Unquoted names may contain dots and digits after the first character, and any byte at or
        // above 0x80, so UTF-8 names pass whole.
        if (IsNameStart(c)) {
            token.kind = TokenKind::Name;
            const std::size_t start = pos_;
            while (pos_ < text_.size() && IsNamePart(text_[pos_]))
                ++pos_;
            token.text = std::string(text_.substr(start, pos_ - start));
            return token;
        }
        token.kind = TokenKind::Symbol;
        // Two-character operators are tried before single ones so "<=" is not read as "<" then
        // "=". "!=" is stored as "<>", so the parser only ever sees one spelling.
        static constexpr std::string_view twoChar[] = {"<>", "<=", ">=", "!="};
        for (std::string_view symbol : twoChar)
            if (text_.substr(pos_, 2) == symbol) {
                token.text = symbol == "!=" ? "<>" : std::string(symbol);
                pos_ += 2;
                return token;
            }
        if (std::string_view("=<>+-*/(),").find(c) == std::string_view::npos)
            throw EExprParserError(rtl::Format(msg::ExprUnexpected, static_cast<int>(token.position), Shown(c)));
        token.text = std::string(1, c);
        ++pos_;
        return token;
    }

private:
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    static bool IsNameStart(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
    }
    static bool IsNamePart(char c) { return IsNameStart(c) || IsDigit(c) || c == '.'; }
    // Renders a character for error messages; NUL is shown as "#0" instead of being embedded.
    static std::string Shown(char c)
    {
        if (c == '\0')
            return "#0";
        return "'" + std::string(1, c) + "'";
    }

    // Digits, an optional fraction and an optional exponent. The exponent is taken only when a
    // digit follows "e", "E", "e+" or "e-", so in "2e" the "e" is left to start a name.
    Token Number(Token& token)
    {
        token.kind = TokenKind::Number;
        const std::size_t start = pos_;
        while (pos_ < text_.size() && IsDigit(text_[pos_]))
            ++pos_;
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            while (pos_ < text_.size() && IsDigit(text_[pos_]))
                ++pos_;
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            std::size_t p = pos_ + 1;
            if (p < text_.size() && (text_[p] == '+' || text_[p] == '-'))
                ++p;
            if (p < text_.size() && IsDigit(text_[p])) {
                pos_ = p;
                while (pos_ < text_.size() && IsDigit(text_[pos_]))
                    ++pos_;
            }
        }
        token.text = std::string(text_.substr(start, pos_ - start));
        return token;
    }

    // A doubled quote inside the text stands for one quote: 'it''s' yields it's. Running off the
    // end reports the opening quote's position.
    Token Quoted(Token& token)
    {
        token.kind = TokenKind::Text;
        ++pos_;
        for (;;) {
            if (pos_ >= text_.size())
                throw EExprParserError(rtl::Format(msg::ExprUnterminatedText, static_cast<int>(token.position)));
            const char c = text_[pos_++];
            if (c == '\0')
                throw EExprParserError(rtl::Format(msg::ExprUnexpected, static_cast<int>(pos_), Shown(c)));
            if (c != '\'') {
                token.text += c;
                continue;
            }
            if (pos_ < text_.size() && text_[pos_] == '\'') {
                token.text += '\'';
                ++pos_;
                continue;
            }
            return token;
        }
    }

    // Everything up to the first ']' is the name, taken as written with spaces and keywords
    // allowed; there is no escape for ']'. A missing ']' is reported one past the end of the text.
    Token Bracketed(Token& token)
    {
        token.kind = TokenKind::Name;
        token.bracketed = true;
        const std::size_t close = text_.find(']', pos_ + 1);
        if (close == std::string_view::npos)
            throw EExprParserError(rtl::Format(msg::ExprExpected, static_cast<int>(text_.size() + 1), "']'"));
        token.text = std::string(text_.substr(pos_ + 1, close - pos_ - 1));
        if (token.text.empty() || token.text.find('\0') != std::string::npos)
            throw EExprParserError(rtl::Format(msg::ExprExpected, static_cast<int>(token.position + 1), "a field name"));
        pos_ = close + 1;
        return token;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// ---- The tree ------------------------------------------------------------------

enum class LiteralKind { Whole, Real, Text, Boolean };

// A tree node stored by value in Parser::nodes_. first and second are indices into that vector,
// with -1 meaning none, so nodes refer to each other without pointers.
struct Node {
    TNodeClass cls = nodeNULL;
    TCANOperator op = coNOTDEFINED;
    int first = -1;  // child, left, list item, argument head
    int second = -1; // right, next list item
    // Only compare nodes use this and partialLength; both are written as operands.
    std::uint16_t caseInsensitive = 0;
    std::uint16_t partialLength = 0;
    std::string name; // field or function name
    TField* field = nullptr;
    LiteralKind literal = LiteralKind::Text;
    std::string value;           // the constant as written (text value, number text)
    // Set when the constant meets a resolved field, directly or as an in-list item; EncodeConstant
    // then writes the constant in that field's form.
    const TField* typeContext = nullptr; // the field a constant meets
    std::size_t position = 0;
    // Height of the subtree, computed in Add as one more than the deeper child.
    int depth = 1;
};

// Bracketed names never match a keyword, so [and] can name a field.
bool SameWord(const Token& token, std::string_view word)
{
    return token.kind == TokenKind::Name && !token.bracketed && rtl::SameText(token.text, word);
}

bool IsSymbol(const Token& token, std::string_view symbol)
{
    return token.kind == TokenKind::Symbol && token.text == symbol;
}

// ---- Constants ----------------------------------------------------------------

void Put16(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    // Little-endian: low byte first.
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Writes the low sizeof(T) bytes of value little-endian into a vector of `size` bytes, the rest
// left zero. A negative value is sign-extended by the cast, but only its low bytes are copied.
template <typename T> std::vector<std::uint8_t> BytesOf(T value, std::size_t size = sizeof(T))
{
    std::vector<std::uint8_t> bytes(size, 0);
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
    return bytes;
}

std::vector<std::uint8_t> DoubleBytes(double value)
{
    // Copies the IEEE bit pattern, since a double cannot be shifted byte by byte directly.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return BytesOf(bits);
}

struct Encoded {
    std::uint16_t code = 0;
    std::vector<std::uint8_t> data;
};

// A number literal (digits, an optional fraction and exponent) read the same
// under every locale; beyond a double's range it is infinite, below it zero.
double LiteralReal(const std::string& text)
{
    double value = 0;
    // from_chars is locale-independent. Only on out-of-range is the C-locale strtod_l used, to get
    // the infinite or zero result instead of the unset value.
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc::result_out_of_range) {
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
        value = strtod_l(text.c_str(), nullptr, cLocale);
    }
    return value;
}

// The constant as a 64-bit integer if it is one. A real is accepted only when it is integral and
// below about 9.2e18, inside the int64 range, so "3.0" gives 3 and "3.5" gives nothing. A whole
// literal too long for int64 also gives nothing here.
std::optional<std::int64_t> WholeValue(const Node& node)
{
    std::int64_t value = 0;
    if (node.literal == LiteralKind::Whole || node.literal == LiteralKind::Text)
        if (rtl::TryStrToInt64(node.value, value))
            return value;
    if (node.literal == LiteralKind::Real) {
        const double real = LiteralReal(node.value);
        if (std::floor(real) == real && std::fabs(real) < 9.2e18)
            return static_cast<std::int64_t>(real);
    }
    return std::nullopt;
}

// Booleans have no real value; texts are accepted when rtl::TryStrToFloat parses them.
std::optional<double> RealValue(const Node& node)
{
    if (node.literal == LiteralKind::Whole || node.literal == LiteralKind::Real)
        return LiteralReal(node.value);
    double value = 0;
    if (node.literal == LiteralKind::Text && rtl::TryStrToFloat(node.value, value))
        return value;
    return std::nullopt;
}

Encoded TextConstant(const std::string& text)
{
    // The text's bytes followed by a terminating NUL byte.
    Encoded e{1, std::vector<std::uint8_t>(text.begin(), text.end())};
    e.data.push_back(0);
    return e;
}

// How a constant is written when no field decides its type. A whole number that fits int32 gets
// four bytes; a larger one that fits int64 gets eight. One too long even for int64 falls back to a
// double, like a real.
Encoded OwnForm(const Node& node)
{
    switch (node.literal) {
    case LiteralKind::Boolean: return {5, BytesOf<std::uint16_t>(node.value == "1" ? 1 : 0)};
    case LiteralKind::Text: return TextConstant(node.value);
    case LiteralKind::Whole: {
        std::int64_t value = 0;
        if (rtl::TryStrToInt64(node.value, value)) {
            if (value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max())
                return {3, BytesOf(static_cast<std::int32_t>(value))};
            return {25, BytesOf(value)};
        }
        return {6, DoubleBytes(LiteralReal(node.value))};
    }
    case LiteralKind::Real: break;
    }
    return {6, DoubleBytes(LiteralReal(node.value))};
}

// The date-time a constant stands for when it meets a date or time field:
// texts are read by the default date and time formats, numbers are taken as
// date-time values.
rtl::TDateTime DateTimeValue(const Node& node)
{
    // A text that does not parse raises an invalid-constant error at the constant's position, so
    // no fallback to OwnForm happens for date fields.
    if (node.literal == LiteralKind::Text) {
        rtl::TDateTime value = 0;
        if (!rtl::TryStrToDateTime(node.value, value, rtl::DefaultFormatSettings()))
            throw EExprParserError(rtl::Format(msg::ExprInvalidConstant, static_cast<int>(node.position),
                                               rtl::Format("'%s' is not a valid date and time", node.value)));
        return value;
    }
    const std::optional<double> real = RealValue(node);
    // Booleans and unparsable texts end up as 0.
    return real ? *real : 0;
}

// Range-checks the whole value against T before casting. Positive values are compared as unsigned,
// which avoids mixing signed and unsigned types. Example: 300 against uint8_t exceeds 255, so
// nothing is returned and the constant keeps its own four-byte form.
template <typename T> std::optional<Encoded> WholeAs(const Node& node, std::uint16_t code, std::size_t size = sizeof(T))
{
    const std::optional<std::int64_t> value = WholeValue(node);
    if (!value || *value < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (*value > 0 && static_cast<std::uint64_t>(*value) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
        return std::nullopt;
    return Encoded{code, BytesOf(static_cast<T>(*value), size)};
}

// The constant written in the type of the field it meets, or nothing when it
// has no such form (the constant then keeps its own).
std::optional<Encoded> FieldForm(const Node& node, std::uint16_t code)
{
    // Each code chooses a conversion; some widths are padded, such as four-byte unsigned values
    // written in eight bytes and one-byte values in two.
    switch (code) {
    case 1: return TextConstant(node.value);
    case 2: return WholeAs<std::int16_t>(node, code);
    case 3: return WholeAs<std::int32_t>(node, code);
    case 4: return WholeAs<std::uint16_t>(node, code);
    case 25: return WholeAs<std::int64_t>(node, code);
    case 42: return WholeAs<std::uint32_t>(node, code, 8);
    case 43: return WholeAs<std::int8_t>(node, code, 2);
    case 44: return WholeAs<std::uint8_t>(node, code, 2);
    // A boolean form is taken from a boolean literal, from the texts "true" or "false" in any
    // case, or from any number, where nonzero gives 1.
    case 5: {
        if (node.literal == LiteralKind::Boolean)
            return Encoded{5, BytesOf<std::uint16_t>(node.value == "1" ? 1 : 0)};
        if (node.literal == LiteralKind::Text && (rtl::SameText(node.value, "true") || rtl::SameText(node.value, "false")))
            return Encoded{5, BytesOf<std::uint16_t>(rtl::SameText(node.value, "true") ? 1 : 0)};
        const std::optional<double> real = RealValue(node);
        if (!real)
            return std::nullopt;
        return Encoded{5, BytesOf<std::uint16_t>(*real != 0 ? 1 : 0)};
    }
    case 6: {
        const std::optional<double> real = RealValue(node);
        if (!real)
            return std::nullopt;
        return Encoded{6, DoubleBytes(*real)};
    }
    // Finite values beyond the float range are refused instead of cast. Infinities pass and stay
    // infinite.
    case 51: {
        const std::optional<double> real = RealValue(node);
        if (!real || (std::isfinite(*real) && std::fabs(*real) > std::numeric_limits<float>::max()))
            return std::nullopt;
        const float single = static_cast<float>(*real);
        std::uint32_t bits = 0;
        std::memcpy(&bits, &single, sizeof bits);
        return Encoded{51, BytesOf(bits)};
    }
    case 45: {
        const std::optional<double> real = RealValue(node);
        if (!real)
            return std::nullopt;
        const std::array<std::uint8_t, 10> bytes = DoubleToExtended(*real);
        return Encoded{45, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
    }
    case 8:
    case 37: {
        TBcd bcd;
        // Booleans and texts that are not decimal numbers are refused, as are values needing more
        // than 32 digits. The first 18 bytes of the TBcd object are copied as they lie in memory.
        if (node.literal == LiteralKind::Boolean || !TryStrToBcd(node.value, bcd) || bcd.Precision > 32)
            return std::nullopt;
        const auto* raw = reinterpret_cast<const std::uint8_t*>(&bcd);
        return Encoded{code, std::vector<std::uint8_t>(raw, raw + 18)};
    }
    // Only the date half of the time stamp is kept here, and only the time half for the next code.
    case 9: return Encoded{9, BytesOf(rtl::DateTimeToTimeStamp(DateTimeValue(node)).Date)};
    case 10: return Encoded{10, BytesOf(rtl::DateTimeToTimeStamp(DateTimeValue(node)).Time)};
    case 11: {
        const auto msecs = static_cast<double>(rtl::TimeStampToMSecs(rtl::DateTimeToTimeStamp(DateTimeValue(node))));
        return Encoded{11, DoubleBytes(msecs)};
    }
    case 36: {
        // Six 16-bit parts, year through second, followed by the fraction bytes.
        const TSQLTimeStamp stamp = DateTimeToSQLTimeStamp(DateTimeValue(node));
        std::vector<std::uint8_t> data;
        for (std::uint16_t part : {static_cast<std::uint16_t>(stamp.Year), stamp.Month, stamp.Day, stamp.Hour,
                                   stamp.Minute, stamp.Second})
            Put16(data, part);
        const std::vector<std::uint8_t> fractions = BytesOf(stamp.Fractions);
        data.insert(data.end(), fractions.begin(), fractions.end());
        return Encoded{36, data};
    }
    default: return std::nullopt;
    }
}

bool IsWideText(TFieldType type)
{
    return type == ftWideString || type == ftFixedWideChar || type == ftWideMemo;
}

// Wide-text fields get UTF-16: a 16-bit byte length, capped at 0xFFFF, then each code unit
// little-endian. Example: "ab" gives length 4 then two units. Other fields go through the map's
// code for their data type, and the constant falls back to its own form when that code has no
// conversion or the value does not fit.
Encoded EncodeConstant(const Node& node, const TFieldMap& map)
{
    if (node.typeContext == nullptr)
        return OwnForm(node);
    if (IsWideText(node.typeContext->DataType())) {
        const std::u16string wide = rtl::Utf8ToUtf16(node.value);
        Encoded e{ExprWideTextType, {}};
        Put16(e.data, static_cast<std::uint16_t>(std::min<std::size_t>(wide.size() * 2, 0xFFFF)));
        for (char16_t unit : wide)
            Put16(e.data, static_cast<std::uint16_t>(unit));
        return e;
    }
    const std::optional<Encoded> typed = FieldForm(node, map[node.typeContext->DataType()]);
    return typed ? *typed : OwnForm(node);
}

// ---- Parsing -----------------------------------------------------------------

class Parser {
public:
    // Reads the first token at once, so a lexing error can already be raised while constructing.
    Parser(TDataSet* dataSet, std::string_view text, TFilterOptions options, const TFieldMap& map)
        : dataSet_(dataSet), lexer_(text), options_(options), map_(map)
    {
        Advance();
    }

    // Grammar levels from loosest to tightest: or, and, not, comparison, additive, multiplicative,
    // unary minus, primary. The returned index is the root. Anything left over is an error: "a = b
    // = c" stops after "a = b" and reports that the end of the expression was expected at the
    // second "=".
    std::vector<Node> Parse(int& root)
    {
        root = Or();
        if (current_.kind != TokenKind::End)
            Expected("the end of the expression");
        // Moves the nodes out, so Parse can be called only once.
        return std::move(nodes_);
    }

private:
    [[noreturn]] void Expected(std::string_view what) const
    {
        throw EExprParserError(rtl::Format(msg::ExprExpected, static_cast<int>(current_.position), what));
    }

    void Advance() { current_ = lexer_.Next(); }

    void Enter()
    {
        if (++nesting_ > MaxDepth)
            throw EExprParserError(rtl::Format(msg::ExprTooComplex, static_cast<int>(current_.position)));
    }

    // Depth is checked here for every node, which also catches long "or" or "+" chains that are
    // built in loops without recursion.
    int Add(Node node)
    {
        for (int child : {node.first, node.second})
            if (child >= 0)
                node.depth = std::max(node.depth, nodes_[static_cast<std::size_t>(child)].depth + 1);
        if (node.depth > MaxDepth)
            throw EExprParserError(rtl::Format(msg::ExprTooComplex, static_cast<int>(node.position)));
        nodes_.push_back(std::move(node));
        // Indices, not references, are handed out, because push_back may reallocate the vector.
        return static_cast<int>(nodes_.size()) - 1;
    }

    int Make(TNodeClass cls, TCANOperator op, int first, int second, std::size_t position)
    {
        Node node;
        node.cls = cls;
        node.op = op;
        node.first = first;
        node.second = second;
        node.position = position;
        return Add(std::move(node));
    }

    Node& At(int index) { return nodes_[static_cast<std::size_t>(index)]; }

    // RAII guard: counts one recursion level and undoes it on return or throw.
    struct Nesting {
        Parser& parser;
        explicit Nesting(Parser& p) : parser(p) { parser.Enter(); }
        ~Nesting() { --parser.nesting_; }
    };

    int Or()
    {
        int left = And();
        while (SameWord(current_, "or")) {
            const std::size_t position = current_.position;
            Advance();
            left = Make(nodeBINARY, coOR, left, And(), position);
        }
        return left;
    }

    int And()
    {
        int left = Not();
        while (SameWord(current_, "and")) {
            const std::size_t position = current_.position;
            Advance();
            left = Make(nodeBINARY, coAND, left, Not(), position);
        }
        return left;
    }

    // "not" binds looser than comparisons, so "not a = 1" negates the whole comparison. Repeated
    // "not" recurses and is therefore guarded.
    int Not()
    {
        if (!SameWord(current_, "not"))
            return Comparison();
        Nesting nesting(*this);
        const std::size_t position = current_.position;
        Advance();
        return Make(nodeUNARY, coNOT, Not(), -1, position);
    }

    // The position passed to each node is that of the operator token.
    int Comparison()
    {
        const int left = Additive();
        const std::size_t position = current_.position;
        static constexpr std::pair<std::string_view, TCANOperator> comparisons[] = {
            {"=", coEQ}, {"<>", coNE}, {">", coGT}, {"<", coLT}, {">=", coGE}, {"<=", coLE}};
        for (const auto& [symbol, op] : comparisons)
            if (IsSymbol(current_, symbol)) {
                Advance();
                return Typed(op, left, Additive(), position);
            }
        // "is null" gives coISBLANK and "is not null" gives coNOTBLANK; anything else after "is"
        // is an error.
        if (SameWord(current_, "is")) {
            Advance();
            TCANOperator op = coISBLANK;
            if (SameWord(current_, "not")) {
                op = coNOTBLANK;
                Advance();
            }
            if (!SameWord(current_, "null"))
                Expected("'null'");
            Advance();
            return Make(nodeUNARY, op, left, -1, position);
        }
        // "not" here must introduce "like" or "in"; the resulting test is wrapped in a NOT node.
        bool negated = false;
        if (SameWord(current_, "not")) {
            negated = true;
            Advance();
            if (!SameWord(current_, "like") && !SameWord(current_, "in"))
                Expected("'like' or 'in'");
        }
        int test = -1;
        if (SameWord(current_, "like")) {
            Advance();
            test = Typed(coLIKE, left, Additive(), position);
        } else if (SameWord(current_, "in")) {
            Advance();
            test = In(left, position);
        } else {
            return left;
        }
        return negated ? Make(nodeUNARY, coNOT, test, -1, position) : test;
    }

    // List items take the left operand's field type only when it is a field node; an unresolved
    // field passes nullptr.
    int In(int left, std::size_t position)
    {
        if (!IsSymbol(current_, "("))
            Expected("'('");
        Advance();
        const int list = List(At(left).cls == nodeFIELD ? At(left).field : nullptr);
        if (!IsSymbol(current_, ")"))
            Expected("')'");
        Advance();
        return Make(nodeBINARY, coIN, left, list, position);
    }

    // A comma-separated list of expressions as a chain of list items. Items
    // that are constants take the type of `context` when it is given.
    int List(const TField* context)
    {
        // Items are full expressions, so "a in (1+2, b)" is allowed.
        std::vector<int> items{Or()};
        while (IsSymbol(current_, ",")) {
            Advance();
            items.push_back(Or());
        }
        int next = -1;
        // Built from the back so each element can point to the one after it. For "(1, 2, 3)" the
        // element for 3 is made first with no next, then 2 pointing to it, then 1, whose index is
        // returned as the head.
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            if (context != nullptr && At(*it).cls == nodeCONST)
                At(*it).typeContext = context;
            next = Make(nodeLISTELEM, coLISTELEM2, *it, next, At(*it).position);
        }
        return next;
    }

    int Additive()
    {
        int left = Multiplicative();
        for (;;) {
            const std::size_t position = current_.position;
            if (IsSymbol(current_, "+")) {
                Advance();
                left = Typed(coADD, left, Multiplicative(), position);
            } else if (IsSymbol(current_, "-")) {
                Advance();
                left = Typed(coSUB, left, Multiplicative(), position);
            } else {
                return left;
            }
        }
    }

    int Multiplicative()
    {
        int left = Unary();
        for (;;) {
            const std::size_t position = current_.position;
            TCANOperator op = coNOTDEFINED;
            if (IsSymbol(current_, "*"))
                op = coMUL;
            else if (IsSymbol(current_, "/"))
                op = coDIV;
            else if (SameWord(current_, "mod"))
                op = coMOD;
            else
                return left;
            Advance();
            left = Typed(op, left, Unary(), position);
        }
    }

    // A minus before a number literal is folded into its text: "-5" becomes the constant "-5"
    // without a node. For "--5" the inner pass gives "-5" and the outer one, seeing the leading
    // "-", makes a coMINUS node.
    int Unary()
    {
        if (!IsSymbol(current_, "-"))
            return Primary();
        Nesting nesting(*this);
        const std::size_t position = current_.position;
        Advance();
        const int operand = Unary();
        Node& node = At(operand);
        const bool number = node.cls == nodeCONST &&
                            (node.literal == LiteralKind::Whole || node.literal == LiteralKind::Real);
        if (number && node.value[0] != '-') {
            node.value.insert(0, 1, '-');
            node.position = position;
            return operand;
        }
        return Make(nodeUNARY, coMINUS, operand, -1, position);
    }

    // Parentheses make no node of their own; the inner expression's index is returned.
    int Primary()
    {
        Node node;
        node.position = current_.position;
        switch (current_.kind) {
        case TokenKind::Number:
            node.cls = nodeCONST;
            node.op = coCONST2;
            node.literal = current_.text.find_first_of(".eE") == std::string::npos ? LiteralKind::Whole : LiteralKind::Real;
            node.value = current_.text;
            Advance();
            return Add(std::move(node));
        case TokenKind::Text:
            node.cls = nodeCONST;
            node.op = coCONST2;
            node.literal = LiteralKind::Text;
            node.value = current_.text;
            Advance();
            return Add(std::move(node));
        case TokenKind::Name: return Name();
        case TokenKind::Symbol:
            if (IsSymbol(current_, "(")) {
                Nesting nesting(*this);
                Advance();
                const int inner = Or();
                if (!IsSymbol(current_, ")"))
                    Expected("')'");
                Advance();
                return inner;
            }
            break;
        case TokenKind::End: break;
        }
        // Expected never returns, so no value follows.
        Expected("an operand");
    }

    // Unbracketed keywords cannot be operands. A name directly followed by "(" is a function call.
    // Unknown names still become field nodes, with a null field and field number 0 when written.
    int Name()
    {
        const Token name = current_;
        static constexpr std::string_view reserved[] = {"and", "or", "not", "like", "in", "is", "null", "mod"};
        if (!name.bracketed)
            for (std::string_view word : reserved)
                if (rtl::SameText(name.text, word))
                    Expected("an operand");
        Advance();
        if (!name.bracketed && IsSymbol(current_, "("))
            return Function(name);
        TField* field = dataSet_ != nullptr ? dataSet_->FindField(name.text) : nullptr;
        Node node;
        node.position = name.position;
        // "true" and "false" are booleans only when the dataset has no field of that name; the
        // field wins otherwise.
        if (field == nullptr && !name.bracketed &&
            (rtl::SameText(name.text, "true") || rtl::SameText(name.text, "false"))) {
            node.cls = nodeCONST;
            node.op = coCONST2;
            node.literal = LiteralKind::Boolean;
            node.value = rtl::SameText(name.text, "true") ? "1" : "0";
            return Add(std::move(node));
        }
        node.cls = nodeFIELD;
        node.op = coFIELD2;
        node.name = name.text;
        node.field = field;
        return Add(std::move(node));
    }

    // "f()" has no argument list, and first stays -1.
    int Function(const Token& name)
    {
        Nesting nesting(*this);
        Advance(); // "("
        int arguments = -1;
        if (!IsSymbol(current_, ")"))
            arguments = List(nullptr);
        if (!IsSymbol(current_, ")"))
            Expected("')'");
        Advance();
        Node node;
        node.cls = nodeFUNC;
        node.op = coFUNC2;
        node.name = name.text;
        node.first = arguments;
        node.position = name.position;
        return Add(std::move(node));
    }

    // A two-operand node; a constant beside a field takes the field's type, and
    // =, <> and like between a field and a text may become a compare node.
    int Typed(TCANOperator op, int left, int right, std::size_t position)
    {
        // Both references are taken before any Make, which could reallocate nodes_ and invalidate
        // them.
        Node& a = At(left);
        Node& b = At(right);
        Node* constant = nullptr;
        const Node* field = nullptr;
        if (a.cls == nodeFIELD && b.cls == nodeCONST) {
            field = &a;
            constant = &b;
        } else if (a.cls == nodeCONST && b.cls == nodeFIELD) {
            field = &b;
            constant = &a;
        }
        // Only a field-and-constant pair with a resolved field types the constant; other pairs
        // stay plain binary nodes.
        if (constant == nullptr || field->field == nullptr)
            return Make(nodeBINARY, op, left, right, position);
        constant->typeContext = field->field;
        if (op != coEQ && op != coNE && op != coLIKE)
            return Make(nodeBINARY, op, left, right, position);
        return CompareNode(op, left, right, *constant, position);
    }

    // A compare node is made only for a text constant that encodes as text or wide text, and only
    // when matching is case-insensitive or partial. A trailing "*" on a text of at least two
    // characters means a prefix match, unless partial compare is switched off: 'ab*' becomes 'ab'
    // with partial length 2. A lone '*' stays literal.
    int CompareNode(TCANOperator op, int left, int right, Node& constant, std::size_t position)
    {
        const std::uint16_t code = EncodeConstant(constant, map_).code;
        const bool textConstant = constant.literal == LiteralKind::Text && (code == 1 || code == ExprWideTextType);
        if (!textConstant)
            return Make(nodeBINARY, op, left, right, position);
        const bool caseInsensitive = options_.Contains(foCaseInsensitive);
        std::uint16_t partial = 0;
        if (!options_.Contains(foNoPartialCompare) && CharacterCount(constant.value) >= 2 &&
            constant.value.back() == '*') {
            constant.value.pop_back();
            partial = static_cast<std::uint16_t>(std::min<std::size_t>(CharacterCount(constant.value), 0xFFFF));
        }
        if (!caseInsensitive && partial == 0)
            return Make(nodeBINARY, op, left, right, position);
        Node node;
        node.cls = nodeCOMPARE;
        node.op = op;
        node.first = left;
        node.second = right;
        node.caseInsensitive = caseInsensitive ? 1 : 0;
        node.partialLength = partial;
        node.position = position;
        return Add(std::move(node));
    }

    // Counts code points, not bytes, by letting rtl::NextCodePoint advance the index.
    static std::size_t CharacterCount(std::string_view text)
    {
        std::size_t count = 0;
        for (std::size_t i = 0; i < text.size(); ++count)
            rtl::NextCodePoint(text, i);
        return count;
    }

    TDataSet* dataSet_;
    Lexer lexer_;
    TFilterOptions options_;
    const TFieldMap& map_;
    Token current_;
    std::vector<Node> nodes_;
    int nesting_ = 0;
};

// ---- Writing the buffer -------------------------------------------------------

class Writer {
public:
    Writer(const std::vector<Node>& nodes, const TFieldMap& map) : nodes_(nodes), map_(map) {}

    // Emits the tree first so sizes are known, then writes the header as five 16-bit words:
    // version, total size, 0xFFFF, the node area's offset and the literal area's offset. Node
    // references are node-area offsets, and literal references are offsets within the literal
    // area.
    TExprData Write(int root)
    {
        Emit(root);
        const std::size_t total = ExprHeaderSize + nodeArea_.size() + literals_.size();
        if (total > 0xFFFF)
            throw EExprParserError(msg::ExprTooLong);
        TExprData data;
        data.reserve(total);
        Put16(data, ExprFormatVersion);
        Put16(data, static_cast<std::uint16_t>(total));
        Put16(data, 0xFFFF);
        Put16(data, ExprHeaderSize);
        Put16(data, static_cast<std::uint16_t>(ExprHeaderSize + nodeArea_.size()));
        data.insert(data.end(), nodeArea_.begin(), nodeArea_.end());
        data.insert(data.end(), literals_.begin(), literals_.end());
        return data;
    }

private:
    // Number of 16-bit operands after a node's 8-byte class-and-operator prefix: compare nodes
    // carry flag, length and two children, constants carry code, size and literal offset. Binary,
    // field, function and list nodes carry two.
    static std::size_t OperandCount(TNodeClass cls)
    {
        switch (cls) {
        case nodeUNARY: return 1;
        case nodeCOMPARE: return 4;
        case nodeCONST: return 3;
        default: return 2;
        }
    }

    // Writes the node and, after it, its children; returns its reference.
    std::uint16_t Emit(int index)
    {
        const Node& node = nodes_[static_cast<std::size_t>(index)];
        const std::size_t at = nodeArea_.size();
        Check(at);
        // The slot is sized up front and written through offsets, because the recursive Emit calls
        // grow nodeArea_ and would invalidate pointers.
        nodeArea_.resize(at + 8 + 2 * OperandCount(node.cls), 0);
        Set32(at, node.cls);
        Set32(at + 4, node.op);
        const std::size_t operands = at + 8;
        switch (node.cls) {
        case nodeUNARY: Set16(operands, Emit(node.first)); break;
        case nodeBINARY:
            Set16(operands, Emit(node.first));
            Set16(operands + 2, Emit(node.second));
            break;
        case nodeCOMPARE:
            Set16(operands, node.caseInsensitive);
            Set16(operands + 2, node.partialLength);
            Set16(operands + 4, Emit(node.first));
            Set16(operands + 6, Emit(node.second));
            break;
        case nodeFIELD:
            Set16(operands, static_cast<std::uint16_t>(node.field != nullptr ? node.field->FieldNo() : 0));
            Set16(operands + 2, Literal(NameBytes(node.name)));
            break;
        case nodeCONST: {
            const Encoded constant = EncodeConstant(node, map_);
            Set16(operands, constant.code);
            // The size operand is capped at 0xFFFF, but the full data is still copied into the
            // literal area, where the final total check catches oversized buffers.
            Set16(operands + 2, static_cast<std::uint16_t>(std::min<std::size_t>(constant.data.size(), 0xFFFF)));
            Set16(operands + 4, Literal(constant.data));
            break;
        }
        case nodeFUNC:
            Set16(operands, Literal(NameBytes(node.name)));
            Set16(operands + 2, node.first >= 0 ? Emit(node.first) : 0);
            break;
        case nodeLISTELEM:
            Set16(operands, Emit(node.first));
            Set16(operands + 2, node.second >= 0 ? Emit(node.second) : 0);
            break;
        default: break;
        }
        return static_cast<std::uint16_t>(at);
    }

    static std::vector<std::uint8_t> NameBytes(const std::string& name)
    {
        std::vector<std::uint8_t> bytes(name.begin(), name.end());
        bytes.push_back(0);
        return bytes;
    }

    // Literals are appended as they occur with no sharing, so a repeated field name is stored once
    // per use.
    std::uint16_t Literal(const std::vector<std::uint8_t>& bytes)
    {
        const std::size_t at = literals_.size();
        Check(at);
        literals_.insert(literals_.end(), bytes.begin(), bytes.end());
        return static_cast<std::uint16_t>(at);
    }

    // An offset must still be addressable with 16 bits once the header is added in front.
    static void Check(std::size_t offset)
    {
        if (offset > 0xFFFF - ExprHeaderSize)
            throw EExprParserError(msg::ExprTooLong);
    }

    void Set16(std::size_t at, std::uint16_t value)
    {
        nodeArea_[at] = static_cast<std::uint8_t>(value);
        nodeArea_[at + 1] = static_cast<std::uint8_t>(value >> 8);
    }

    void Set32(std::size_t at, std::uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            nodeArea_[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }

    const std::vector<Node>& nodes_;
    const TFieldMap& map_;
    std::vector<std::uint8_t> nodeArea_;
    std::vector<std::uint8_t> literals_;
};

} // namespace

// The same field map is given to parser and writer so compare decisions and written constants
// agree. Errors from either stage leave FFilterData untouched.
TExprParser::TExprParser(TDataSet* DataSet, std::string_view Text, TFilterOptions FilterOptions,
                         const TFieldMap& FieldMap)
{
    Parser parser(DataSet, Text, FilterOptions, FieldMap);
    int root = -1;
    const std::vector<Node> nodes = parser.Parse(root);
    FFilterData = Writer(nodes, FieldMap).Write(root);
}

// Converts to the 80-bit extended format: a 64-bit mantissa with an explicit integer bit, a 15-bit
// exponent biased by 16383 and a sign bit, little-endian. Example: 1.0 gives frexp 0.5 with
// exponent 1, so the mantissa is 0x8000000000000000 and the exponent field is 16383. Zero keeps
// its sign with all other bits clear.
std::array<std::uint8_t, 10> DoubleToExtended(double value)
{
    std::array<std::uint8_t, 10> bytes{};
    std::uint16_t signExponent = std::signbit(value) ? 0x8000 : 0;
    std::uint64_t mantissa = 0;
    if (std::isnan(value)) {
        signExponent |= 0x7FFF;
        mantissa = 0xC000000000000000ULL;
    } else if (std::isinf(value)) {
        signExponent |= 0x7FFF;
        mantissa = 0x8000000000000000ULL;
    } else if (value != 0) {
        int exponent = 0;
        const double fraction = std::frexp(std::fabs(value), &exponent); // in [0.5, 1)
        // frexp's fraction is in [0.5, 1), so scaling by 2^64 sets the top bit, the explicit
        // integer bit, and keeps all 53 significant bits exactly.
        mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
        // The minus one moves from frexp's 0.5-based fraction to the 1-based mantissa.
        signExponent |= static_cast<std::uint16_t>(exponent - 1 + 16383);
    }
    for (int i = 0; i < 8; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(mantissa >> (8 * i));
    bytes[8] = static_cast<std::uint8_t>(signExponent);
    bytes[9] = static_cast<std::uint8_t>(signExponent >> 8);
    return bytes;
}

double ExtendedToDouble(const std::uint8_t* bytes)
{
    // Reassembles the mantissa from the most significant byte at index 7 down to index 0.
    std::uint64_t mantissa = 0;
    for (int i = 7; i >= 0; --i)
        mantissa = (mantissa << 8) | bytes[i];
    const int signExponent = bytes[8] | (bytes[9] << 8);
    const int exponent = signExponent & 0x7FFF;
    const bool negative = (signExponent & 0x8000) != 0;
    double value = 0;
    // With the maximum exponent, shifting out the integer bit leaves the fraction; zero means
    // infinity and anything else NaN.
    if (exponent == 0x7FFF)
        value = (mantissa << 1) == 0 ? std::numeric_limits<double>::infinity()
                                     : std::numeric_limits<double>::quiet_NaN();
    else
        value = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
    return negative ? -value : value;
}

} // namespace lark::db
