/*
 * Converts a component tree to and from a text description made of nested "object Name: Class ...
 * end" blocks that hold "Property = value" lines. Lexer splits the text into tokens with one token
 * of lookahead, and FormReader parses them recursively. It creates children through the class
 * registry and sets each property through its TPropInfo. Component and event references are queued
 * and resolved only after the whole text is read, because they may name components that appear
 * later. Loading ends for all components only after everything succeeds; on failure the created
 * components are deleted and the error is rethrown as an EReadError naming the component and line.
 * FormWriter walks the stored properties and children and emits the same syntax that the reader
 * accepts.
 */
#include "platform/rtl/FormText.h"

#include "platform/rtl/Properties.h"
#include "platform/rtl/ScopeGuard.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace lark::rtl {

namespace {

// ASCII case-insensitive comparison used for keywords, class names, property values and
// references.
bool SameText(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// ---------------------------------------------------------------- reading

enum class TokenKind { End, Identifier, Integer, Float, String, Symbol };

struct Token {
    TokenKind Kind = TokenKind::End;
    std::string Text; // identifier, number text, decoded string, or the symbol
    // Line on which the token starts, counted from 1.
    int Line = 1;
};

bool IsIdentStart(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

// '.' counts as an identifier character, so a dotted path such as "Font.Name" arrives as one
// identifier for ReadProperty to split.
bool IsIdentChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}

// Encodes the code point as 1 to 4 bytes of UTF-8, chosen by range; 8364 gives E2 82 AC.
void AppendCodePoint(std::string& out, unsigned long code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}

    int Line() const { return line_; }

    // One token of lookahead: the text is scanned once, and the same token is returned until Next
    // consumes it.
    const Token& Peek()
    {
        if (!peeked_) {
            next_ = Scan();
            peeked_ = true;
        }
        return next_;
    }

    // Returns a copy, so the token stays valid after later scans.
    Token Next()
    {
        Peek();
        peeked_ = false;
        return next_;
    }

    // The hexadecimal digits up to the closing brace, blanks skipped.
    std::string HexUntilBrace()
    {
        // Reads raw characters from pos_, so the caller must have consumed the opening brace with
        // no token peeked; a peeked token would already lie past pos_.
        std::string digits;
        for (;;) {
            if (pos_ >= text_.size())
                throw EReadError("Unterminated binary value");
            const char c = text_[pos_++];
            if (c == '}')
                return digits;
            // Newlines are counted so that line numbers in later errors stay correct.
            if (c == '\n')
                ++line_;
            else if (std::isxdigit(static_cast<unsigned char>(c)))
                digits += c;
            else if (!std::isspace(static_cast<unsigned char>(c)))
                throw EReadError(std::string("Invalid binary value character '") + c + "'");
        }
    }

private:
    void SkipBlanks()
    {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) {
            if (text_[pos_] == '\n')
                ++line_;
            ++pos_;
        }
    }

    // Chooses the token kind from its first character; at the end of input it returns a default
    // Token of kind End.
    Token Scan()
    {
        SkipBlanks();
        Token t;
        t.Line = line_;
        if (pos_ >= text_.size())
            return t;
        const char c = text_[pos_];
        if (IsIdentStart(c)) {
            const std::size_t start = pos_;
            while (pos_ < text_.size() && IsIdentChar(text_[pos_]))
                ++pos_;
            t.Kind = TokenKind::Identifier;
            t.Text = std::string(text_.substr(start, pos_ - start));
        } else if (c == '\'' || c == '#') {
            t.Kind = TokenKind::String;
            t.Text = ScanString();
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   ((c == '-' || c == '+') && pos_ + 1 < text_.size() &&
                    std::isdigit(static_cast<unsigned char>(text_[pos_ + 1])))) {
            // A sign starts a number only when a digit follows, so a lone '-' becomes a symbol.
            ScanNumber(t);
        } else {
            ++pos_;
            t.Kind = TokenKind::Symbol;
            t.Text = std::string(1, c);
        }
        return t;
    }

    // Reads a string made of quoted parts and #code parts written back to back, such as
    // 'It''s'#13#10'ok'. A doubled quote inside a quoted part stands for one quote, and a quoted
    // part may not cross a line end.
    std::string ScanString()
    {
        std::string out;
        for (;;) {
            if (pos_ < text_.size() && text_[pos_] == '\'') {
                ++pos_;
                for (;;) {
                    if (pos_ >= text_.size() || text_[pos_] == '\n')
                        throw EReadError("Unterminated string");
                    const char c = text_[pos_++];
                    if (c != '\'') {
                        out += c;
                    } else if (pos_ < text_.size() && text_[pos_] == '\'') {
                        out += '\'';
                        ++pos_;
                    } else {
                        break;
                    }
                }
            } else if (pos_ < text_.size() && text_[pos_] == '#') {
                ++pos_;
                const std::size_t start = pos_;
                while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])))
                    ++pos_;
                unsigned long code = 0;
                const auto [end, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, code);
                // Throws when there are no digits, the digits do not fit unsigned long, or the
                // code is above 0x10FFFF.
                if (start == pos_ || ec != std::errc() || code > 0x10FFFF)
                    throw EReadError("Invalid character code in string");
                // Codes 128-255 are stored as single bytes, matching QuoteText writing such bytes
                // raw inside quotes; all other codes are UTF-8 encoded.
                if (code < 0x100 && code >= 0x80)
                    out += static_cast<char>(code); // a raw byte, kept as written
                else
                    AppendCodePoint(out, code);
            } else {
                return out;
            }
        }
    }

    // Only collects the characters. Text such as "1.2.3" becomes a Float token and is rejected
    // later by the full-length from_chars check.
    void ScanNumber(Token& t)
    {
        const std::size_t start = pos_;
        if (text_[pos_] == '-' || text_[pos_] == '+')
            ++pos_;
        bool isFloat = false;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (std::isdigit(static_cast<unsigned char>(c))) {
                ++pos_;
            } else if (c == '.' || c == 'e' || c == 'E') {
                isFloat = true;
                ++pos_;
                if ((c == 'e' || c == 'E') && pos_ < text_.size() && (text_[pos_] == '-' || text_[pos_] == '+'))
                    ++pos_;
            } else {
                break;
            }
        }
        t.Kind = isFloat ? TokenKind::Float : TokenKind::Integer;
        t.Text = std::string(text_.substr(start, pos_ - start));
        // std::from_chars does not accept a leading '+', so the sign is dropped; '-' is kept.
        if (t.Text.front() == '+')
            t.Text.erase(0, 1);
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    int line_ = 1;
    Token next_;
    bool peeked_ = false;
};

class FormReader {
public:
    static constexpr int kMaxNesting = 256;
    FormReader(TComponent& root, std::string_view text) : root_(root), lexer_(text) {}

    // A std::exception from reading or from the fixups is rewrapped with context; other exceptions
    // propagate unchanged, and both paths first delete what was created. FinishLoading runs only
    // on success, outside the try, so its errors are neither rewrapped nor followed by Abandon.
    void Run()
    {
        root_.BeginLoading();
        try {
            ReadRootObject();
            ResolveFixups();
        } catch (const std::exception& e) {
            Abandon();
            throw EReadError(Describe(e));
        } catch (...) {
            Abandon();
            throw;
        }
        FinishLoading();
    }

private:
    // A component or event reference held until the whole text is read; Line goes into its error
    // message.
    struct Fixup {
        TPersistent* Object;
        const TPropInfo* Property;
        std::string Name;
        int Line;
    };

    // The root is not created here. Its class name must match the given root's,
    // case-insensitively, and only its name is taken from the text.
    void ReadRootObject()
    {
        auto [name, className] = ReadHeader();
        if (!SameText(className, root_.ClassName()))
            throw EReadError("The description is of class " + className + ", not " + root_.ClassName());
        context_ = name;
        root_.SetName(name);
        // The root goes first in loadOrder_, so FinishLoading ends its loading before its
        // children's.
        loadOrder_.push_back(&root_);
        ReadBody(root_);
        if (lexer_.Peek().Kind != TokenKind::End)
            throw EReadError("Text after the final end");
    }

    std::pair<std::string, std::string> ReadHeader()
    {
        ExpectWord("object");
        std::string name = ExpectIdentifier("a component name");
        ExpectSymbol(":");
        std::string className = ExpectIdentifier("a class name");
        return {name, className};
    }

    // Reads child objects and properties until the matching end. Running out of text throws,
    // because the End token is not an identifier.
    void ReadBody(TComponent& component)
    {
        for (;;) {
            const Token& t = lexer_.Peek();
            if (t.Kind != TokenKind::Identifier)
                throw EReadError("Property name or end expected");
            if (SameText(t.Text, "end")) {
                lexer_.Next();
                return;
            }
            if (SameText(t.Text, "object"))
                ReadChild(component);
            else
                ReadProperty(component);
        }
    }

    void ReadChild(TComponent& parent)
    {
        auto [name, className] = ReadHeader();
        const TClassInfo* info = FindClass(className);
        if (!info)
            throw EReadError("Class " + className + " not found");
        // Counted before anything is created, and the ScopeExit undoes the count even when reading
        // the body throws.
        EnterNesting();
        rtl::ScopeExit leave([this] { --nesting_; });
        const std::string outer = context_;
        // When an exception is thrown, the restore below is skipped, so Describe names the
        // component where reading failed.
        context_ = root_.Name() + "." + name;
        // Children are created with the root as owner and with the enclosing object as their
        // parent component.
        TComponent* child = info->Create(&root_);
        // Recorded right after creation, so Abandon deletes the child even if one of the following
        // steps throws.
        created_.push_back(child);
        child->BeginLoading();
        child->SetName(name);
        child->SetParentComponent(&parent);
        loadOrder_.push_back(child);
        ReadBody(*child);
        context_ = outer;
    }

    // Splits a dotted path and walks through object-valued properties: "Font.Style" reads Font
    // from target and then sets Style on that object.
    void ReadProperty(TPersistent& target)
    {
        const Token name = lexer_.Next();
        if (name.Kind != TokenKind::Identifier)
            throw EReadError("Property name expected");
        const std::string& path = name.Text;
        TPersistent* object = &target;
        std::string_view rest = path;
        for (std::size_t dot; (dot = rest.find('.')) != std::string_view::npos; rest.remove_prefix(dot + 1)) {
            const TPropInfo& owner = PropertyOf(*object, rest.substr(0, dot));
            if (owner.Kind != TPropKind::pkObject)
                throw EReadError("Property " + owner.Name + " has no properties of its own");
            object = std::get<TPersistent*>(owner.Get(*object));
            if (!object)
                throw EReadError("Property " + owner.Name + " is not assigned");
        }
        // The last segment names the property that is actually assigned.
        const TPropInfo& prop = PropertyOf(*object, rest);
        ExpectSymbol("=");
        ReadValue(*object, prop);
    }

    const TPropInfo& PropertyOf(const TPersistent& object, std::string_view name)
    {
        const TPropInfo* prop = TClassRegistry::Instance().ClassOf(object).FindProperty(name);
        if (!prop)
            throw EReadError("Property " + std::string(name) + " does not exist");
        return *prop;
    }

    void ReadValue(TPersistent& object, const TPropInfo& prop)
    {
        switch (prop.Kind) {
        case TPropKind::pkInteger:
            prop.Set(object, ReadInteger(prop));
            break;
        case TPropKind::pkBoolean:
            prop.Set(object, ReadBoolean());
            break;
        case TPropKind::pkText:
            prop.Set(object, ExpectString());
            break;
        case TPropKind::pkFloat:
            prop.Set(object, ReadFloat());
            break;
        case TPropKind::pkEnumeration:
            prop.Set(object, OrdinalOf(prop, ExpectIdentifier("an identifier")));
            break;
        case TPropKind::pkSet:
            prop.Set(object, ReadSet(prop));
            break;
        case TPropKind::pkComponent:
        case TPropKind::pkEvent: {
            // Component and event values are only recorded here, because their targets may appear
            // later in the text; ResolveFixups assigns them.
            const int line = lexer_.Line();
            fixups_.push_back({&object, &prop, ExpectIdentifier("a name"), line});
            break;
        }
        case TPropKind::pkCollection:
            // The property's existing collection object is filled in place.
            ReadCollection(*std::get<TCollection*>(prop.Get(object)));
            break;
        case TPropKind::pkStringList:
            prop.Set(object, ReadStringList());
            break;
        case TPropKind::pkBytes:
            // Binary data is written as hex digits inside braces and may span several lines.
            ExpectSymbol("{");
            prop.Set(object, HexToBytes(lexer_.HexUntilBrace()));
            break;
        case TPropKind::pkObject:
            throw EReadError("Property " + prop.Name + " has only properties of its own");
        }
    }

    // An identifier is looked up among the property's named constants. Otherwise the token must be
    // an Integer whose whole text converts, so "1.5" or an out-of-range number throws.
    std::int64_t ReadInteger(const TPropInfo& prop)
    {
        const Token t = lexer_.Next();
        if (t.Kind == TokenKind::Identifier) {
            if (const auto value = prop.ValueOfIdent(t.Text))
                return *value;
            throw EReadError("Invalid property value " + t.Text);
        }
        std::int64_t value = 0;
        const auto [end, ec] = std::from_chars(t.Text.data(), t.Text.data() + t.Text.size(), value);
        if (t.Kind != TokenKind::Integer || ec != std::errc() || end != t.Text.data() + t.Text.size())
            throw EReadError("Invalid integer value " + t.Text);
        return value;
    }

    // Integer tokens are accepted too, because FormatFloat writes whole values without a decimal
    // point.
    double ReadFloat()
    {
        const Token t = lexer_.Next();
        double value = 0;
        const auto [end, ec] = std::from_chars(t.Text.data(), t.Text.data() + t.Text.size(), value);
        if ((t.Kind != TokenKind::Integer && t.Kind != TokenKind::Float) || ec != std::errc() ||
            end != t.Text.data() + t.Text.size())
            throw EReadError("Invalid floating point value " + t.Text);
        return value;
    }

    bool ReadBoolean()
    {
        const std::string word = ExpectIdentifier("True or False");
        if (SameText(word, "True"))
            return true;
        if (SameText(word, "False"))
            return false;
        throw EReadError("Invalid property value " + word);
    }

    // The property's OrdinalOf reports an unknown name as a negative result.
    static std::int64_t OrdinalOf(const TPropInfo& prop, const std::string& word)
    {
        const std::int64_t ordinal = prop.OrdinalOf(word);
        if (ordinal < 0)
            throw EReadError("Invalid property value " + word);
        return ordinal;
    }

    // "[a, b]" sets the bit at each named element's ordinal, and "[]" is the empty set; a trailing
    // comma throws.
    std::uint64_t ReadSet(const TPropInfo& prop)
    {
        ExpectSymbol("[");
        std::uint64_t bits = 0;
        if (IsSymbol(lexer_.Peek(), "]")) {
            lexer_.Next();
            return bits;
        }
        for (;;) {
            const std::int64_t ordinal = OrdinalOf(prop, ExpectIdentifier("a set element"));
            // Ordinals must fit the 64 bits of the result.
            if (ordinal >= 64)
                throw EReadError("Set element out of range");
            bits |= std::uint64_t{1} << ordinal;
            const Token t = lexer_.Next();
            if (IsSymbol(t, "]"))
                return bits;
            if (!IsSymbol(t, ","))
                throw EReadError("',' or ']' expected");
        }
    }

    // Strings follow each other without separators until ")". At the end of text ExpectString
    // throws, so an unclosed list does not loop.
    std::vector<std::string> ReadStringList()
    {
        ExpectSymbol("(");
        std::vector<std::string> items;
        while (!IsSymbol(lexer_.Peek(), ")"))
            items.push_back(ExpectString());
        lexer_.Next();
        return items;
    }

    // Reads "<item ... end item ... end>". Existing items are cleared first, and each item's
    // properties are read with ReadProperty. BeginUpdate and EndUpdate stay paired even when
    // reading throws.
    void ReadCollection(TCollection& collection)
    {
        EnterNesting();
        rtl::ScopeExit leave([this] { --nesting_; });
        ExpectSymbol("<");
        collection.BeginUpdate();
        try {
            collection.Clear();
            while (!IsSymbol(lexer_.Peek(), ">")) {
                ExpectWord("item");
                TCollectionItem* item = collection.Add();
                while (!IsWord(lexer_.Peek(), "end"))
                    ReadProperty(*item);
                lexer_.Next();
            }
            lexer_.Next();
        } catch (...) {
            collection.EndUpdate();
            throw;
        }
        collection.EndUpdate();
    }

    // Converts pairs of digits, high digit first, so "0A1B" gives {0x0A, 0x1B}. HexUntilBrace lets
    // only hex digits through, so the conversion result is not checked.
    static std::vector<std::uint8_t> HexToBytes(const std::string& digits)
    {
        if (digits.size() % 2 != 0)
            throw EReadError("Binary value has an odd number of digits");
        std::vector<std::uint8_t> bytes(digits.size() / 2);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            unsigned value = 0;
            std::from_chars(digits.data() + 2 * i, digits.data() + 2 * i + 2, value, 16);
            bytes[i] = static_cast<std::uint8_t>(value);
        }
        return bytes;
    }

    // Runs after the whole text is read, in text order. Its error text begins with "Error reading
    // ", which Describe then passes on unchanged.
    void ResolveFixups()
    {
        for (const Fixup& f : fixups_) {
            try {
                if (f.Property->Kind == TPropKind::pkEvent)
                    f.Property->Set(*f.Object, TMethodBinding{f.Name, FindMethod(f.Name)});
                else
                    f.Property->Set(*f.Object, FindReference(f.Name));
            } catch (const std::exception& e) {
                throw EReadError("Error reading " + f.Object->GetNamePath() + "." + f.Property->Name + " at line " +
                                 std::to_string(f.Line) + ": " + Message(e));
            }
        }
    }

    // "nil" clears the reference. Otherwise the name is matched against the root's own name, then
    // against components the root finds by name.
    TComponent* FindReference(const std::string& name)
    {
        if (SameText(name, "nil"))
            return nullptr;
        if (SameText(name, root_.Name()))
            return &root_;
        if (TComponent* found = root_.FindComponent(name))
            return found;
        throw EReadError("Component " + name + " not found");
    }

    TNotifyEvent FindMethod(const std::string& name)
    {
        TNotifyEvent code = root_.MethodAddress(name);
        if (!code)
            throw EReadError("Method " + name + " not found");
        return code;
    }

    // Every component leaves the loading state even when a Loaded step
    // raises; the first such error is passed on.
    void FinishLoading()
    {
        // Keeps only the first failure, and the remaining EndLoading calls still run.
        std::exception_ptr first;
        for (TComponent* component : loadOrder_) {
            try {
                component->EndLoading();
            } catch (...) {
                if (!first)
                    first = std::current_exception();
            }
        }
        if (first)
            std::rethrow_exception(first);
    }

    // Deletes in reverse creation order. The root's loading flag is cleared directly, without
    // calling EndLoading on it.
    void Abandon()
    {
        for (auto it = created_.rbegin(); it != created_.rend(); ++it)
            delete *it;
        root_.SetComponentStateFlag(TComponentStateItem::csLoading, false);
    }

    // Prefers the runtime Exception's stored message over what().
    static std::string Message(const std::exception& e)
    {
        if (auto* ours = dynamic_cast<const Exception*>(&e))
            return ours->Message();
        return e.what();
    }

    // Nested objects and collections are read by recursion; the bound keeps
    // a description from exhausting the stack (real forms nest a few levels).
    void EnterNesting()
    {
        if (++nesting_ > kMaxNesting)
            throw EReadError("Objects nested more than " + std::to_string(kMaxNesting) + " levels deep");
    }

    // Adds the component and line unless the message already starts with that prefix, so a fixup
    // error is not wrapped twice. The line is the lexer's current line, which may lie past the
    // failing token.
    std::string Describe(const std::exception& e) const
    {
        const std::string message = Message(e);
        if (message.rfind("Error reading ", 0) == 0)
            return message;
        return "Error reading " + (context_.empty() ? std::string("form") : context_) + " at line " +
               std::to_string(lexer_.Line()) + ": " + message;
    }

    static bool IsSymbol(const Token& t, std::string_view symbol)
    {
        return t.Kind == TokenKind::Symbol && t.Text == symbol;
    }
    static bool IsWord(const Token& t, std::string_view word)
    {
        return t.Kind == TokenKind::Identifier && SameText(t.Text, word);
    }

    void ExpectSymbol(std::string_view symbol)
    {
        if (!IsSymbol(lexer_.Next(), symbol))
            throw EReadError("'" + std::string(symbol) + "' expected");
    }
    void ExpectWord(std::string_view word)
    {
        if (!IsWord(lexer_.Next(), word))
            throw EReadError("'" + std::string(word) + "' expected");
    }
    std::string ExpectIdentifier(const char* what)
    {
        Token t = lexer_.Next();
        if (t.Kind != TokenKind::Identifier)
            throw EReadError(std::string(what) + " expected");
        return t.Text;
    }
    std::string ExpectString()
    {
        Token t = lexer_.Next();
        if (t.Kind != TokenKind::String)
            throw EReadError("String expected");
        return t.Text;
    }

    TComponent& root_;
    Lexer lexer_;
    std::string context_;
    std::vector<TComponent*> created_;   // owned by the root; destroyed when reading fails
    std::vector<TComponent*> loadOrder_; // the root, then the others in creation order
    std::vector<Fixup> fixups_;
    int nesting_ = 0;
};

// ---------------------------------------------------------------- writing

constexpr std::size_t kHexPerLine = 64;

// Printable runs go inside single quotes with quotes doubled; bytes below 0x20 and 0x7F go outside
// them as #n. "a\tb" gives 'a'#9'b', and "" gives ''.
std::string QuoteText(const std::string& text)
{
    if (text.empty())
        return "''";
    std::string out;
    bool quoted = false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            if (quoted)
                out += '\'';
            quoted = false;
            out += '#' + std::to_string(byte);
        } else {
            if (!quoted)
                out += '\'';
            quoted = true;
            out += c;
            if (c == '\'')
                out += '\'';
        }
    }
    if (quoted)
        out += '\'';
    return out;
}

// std::to_chars with no format gives the shortest text that reads back to the same double: 0.1 as
// "0.1" and 2.0 as "2".
std::string FormatFloat(double value)
{
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, end);
}

class FormWriter {
public:
    explicit FormWriter(const TComponent& root) : root_(root) {}

    std::string Run()
    {
        WriteComponent(root_, 0);
        return out_;
    }

private:
    // Indents two spaces per level. Children are those that GetChildren reports when given the
    // root.
    void WriteComponent(const TComponent& component, int indent)
    {
        Line(indent, "object " + component.Name() + ": " + component.ClassName());
        WriteProperties(component, "", indent + 2);
        component.GetChildren([&](TComponent* child) { WriteComponent(*child, indent + 2); },
                              const_cast<TComponent*>(&root_));
        Line(indent, "end");
    }

    // Object-valued properties are flattened into dotted names at the same indent, such as
    // "Font.Name = ...", matching ReadProperty's path walk. An unassigned sub-object writes
    // nothing.
    void WriteProperties(const TPersistent& object, const std::string& prefix, int indent)
    {
        for (const TPropInfo* prop : TClassRegistry::Instance().ClassOf(object).Properties()) {
            if (!prop->IsStored(object))
                continue;
            if (prop->Kind == TPropKind::pkObject) {
                if (const TPersistent* sub = std::get<TPersistent*>(prop->Get(object)))
                    WriteProperties(*sub, prefix + prop->Name + ".", indent);
                continue;
            }
            WriteValue(object, *prop, prefix + prop->Name, indent);
        }
    }

    void WriteValue(const TPersistent& object, const TPropInfo& prop, const std::string& name, int indent)
    {
        const TPropValue value = prop.Get(object);
        const std::string head = name + " = ";
        switch (prop.Kind) {
        case TPropKind::pkInteger: {
            const std::int64_t number = std::get<std::int64_t>(value);
            const std::string* ident = prop.IdentOf(number);
            // A named constant is written in place of the number when one exists; ReadInteger
            // accepts both.
            Line(indent, head + (ident ? *ident : std::to_string(number)));
            break;
        }
        case TPropKind::pkBoolean:
            Line(indent, head + (std::get<bool>(value) ? "True" : "False"));
            break;
        case TPropKind::pkText:
            Line(indent, head + QuoteText(std::get<std::string>(value)));
            break;
        case TPropKind::pkFloat:
            Line(indent, head + FormatFloat(std::get<double>(value)));
            break;
        case TPropKind::pkEnumeration:
            Line(indent, head + prop.NameOf(std::get<std::int64_t>(value)));
            break;
        case TPropKind::pkSet:
            Line(indent, head + FormatSet(prop, std::get<std::uint64_t>(value)));
            break;
        case TPropKind::pkComponent: {
            const TComponent* target = std::get<TComponent*>(value);
            Line(indent, head + (target ? target->Name() : std::string("nil")));
            break;
        }
        case TPropKind::pkEvent:
            Line(indent, head + std::get<TMethodBinding>(value).Name);
            break;
        case TPropKind::pkCollection:
            WriteCollection(*std::get<TCollection*>(value), head, indent);
            break;
        case TPropKind::pkStringList:
            WriteStringList(std::get<std::vector<std::string>>(value), head, indent);
            break;
        case TPropKind::pkBytes:
            WriteBytes(std::get<std::vector<std::uint8_t>>(value), head, indent);
            break;
        case TPropKind::pkObject:
            break;
        }
    }

    // Writes names in ascending ordinal order, separated by commas.
    static std::string FormatSet(const TPropInfo& prop, std::uint64_t bits)
    {
        std::string out = "[";
        for (std::size_t i = 0; i < 64; ++i) {
            if (!(bits & (std::uint64_t{1} << i)))
                continue;
            if (out.size() > 1)
                out += ", ";
            out += prop.NameOf(static_cast<std::int64_t>(i));
        }
        return out + "]";
    }

    // The closing '>' goes on the last item's end line as "end>". The lexer still reads end and >
    // as separate tokens, because '>' is not an identifier character.
    void WriteCollection(const TCollection& collection, const std::string& head, int indent)
    {
        if (collection.Count() == 0) {
            Line(indent, head + "<>");
            return;
        }
        Line(indent, head + "<");
        for (int i = 0; i < collection.Count(); ++i) {
            Line(indent + 2, "item");
            WriteProperties(*collection.Items(i), "", indent + 4);
            Line(indent + 2, i + 1 == collection.Count() ? "end>" : "end");
        }
    }

    void WriteStringList(const std::vector<std::string>& items, const std::string& head, int indent)
    {
        if (items.empty()) {
            Line(indent, head + "()");
            return;
        }
        Line(indent, head + "(");
        // The closing parenthesis follows the last item on its line.
        for (std::size_t i = 0; i < items.size(); ++i)
            Line(indent + 2, QuoteText(items[i]) + (i + 1 == items.size() ? ")" : ""));
    }

    void WriteBytes(const std::vector<std::uint8_t>& bytes, const std::string& head, int indent)
    {
        static const char digits[] = "0123456789ABCDEF";
        std::string hex;
        for (std::uint8_t b : bytes) {
            hex += digits[b >> 4];
            hex += digits[b & 0x0F];
        }
        // Up to kHexPerLine hex digits (32 bytes) stay on one line, and empty data gives {}.
        // Longer data is split: 40 bytes give 80 digits, written as lines of 64 and 16 with the
        // brace after the last.
        if (hex.size() <= kHexPerLine) {
            Line(indent, head + "{" + hex + "}");
            return;
        }
        Line(indent, head + "{");
        for (std::size_t at = 0; at < hex.size(); at += kHexPerLine) {
            const bool last = at + kHexPerLine >= hex.size();
            Line(indent + 2, hex.substr(at, kHexPerLine) + (last ? "}" : ""));
        }
    }

    void Line(int indent, const std::string& text)
    {
        out_.append(static_cast<std::size_t>(indent), ' ');
        out_ += text;
        out_ += '\n';
    }

    const TComponent& root_;
    std::string out_;
};

} // namespace

// Loads the description into the existing root and throws EReadError on bad text.
void ReadForm(TComponent& root, std::string_view text)
{
    FormReader(root, text).Run();
}

std::string WriteForm(const TComponent& root)
{
    return FormWriter(root).Run();
}

} // namespace lark::rtl
