/*
 * Raises the framework's exceptions and builds the text they carry. A check passes its source
 * location down to ComposeErrorText, which shortens the compiler's signature through
 * QualifiedFunctionName and joins the parts; a Throw function then wraps the finished text in its
 * exception type. The signature parser works backwards from the end of the string, and gives the
 * signature back unchanged as soon as a step fails, so an error text is still produced for unusual
 * functions.
 */
#include "Device/ZEDidivuriv/ObjectBase/Exceptions.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace QV
{
const char* ExceptionBase::What() const
{
    // Every framework exception is also a std::exception; the cross-cast finds that part.
    const auto* standard = dynamic_cast<const std::exception*>(this);
    return standard != nullptr ? standard->what() : "";
}

// The standard exception copies the characters, so a caller may pass c_str() of a temporary string
// that dies during unwinding.
void ThrowLogicError(const char* text)
{
    throw Exception<std::logic_error>(text);
}
void ThrowLogicErrorString(const std::string& text)
{
    throw Exception<std::logic_error>(text);
}
void ThrowRuntimeError(const char* text)
{
    throw Exception<std::runtime_error>(text);
}
void ThrowRuntimeErrorString(const std::string& text)
{
    throw Exception<std::runtime_error>(text);
}
void ThrowOutOfRange(const char* text)
{
    throw Exception<std::out_of_range>(text);
}
void ThrowDomainError(const char* text)
{
    throw Exception<std::domain_error>(text);
}
void ThrowInvalidArgument(const char* text)
{
    throw Exception<std::invalid_argument>(text);
}
void ThrowBadAlloc(const char* text)
{
    throw Exception<std::bad_alloc>(text);
}
void ThrowFailedResult(const std::string& text)
{
    throw Exception<FailedResultException>(text);
}

std::string ResultToString(HRESULT code)
{
    // Eight digits hold any 32-bit value. The unsigned cast turns -1 into ffffffff instead of a
    // minus sign, and to_chars writes no terminator, hence the string built from a range.
    char digits[8];
    const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(code), 16).ptr;
    return "QVRESULT = " + std::string(digits, end);
}

namespace
{
constexpr auto npos = std::string_view::npos;

bool IsIdentifierChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Position of the bracket that opens the one closing at `close`, or npos.
std::size_t MatchingOpen(std::string_view text, std::size_t close, char open, char shut)
{
    int depth = 0;
    // Starts on the closing bracket itself, so depth is 1 before any opening one is met.
    for (std::size_t i = close + 1; i-- > 0;)
    {
        if (text[i] == shut)
            ++depth;
        else if (text[i] == open && --depth == 0)
            return i;
    }
    return npos;
}

bool OnlyQualifiers(std::string_view tail)
{
    while (!tail.empty())
    {
        // With only blanks left the search gives npos; the clamp to size() then empties the tail
        // and ends the loop.
        tail.remove_prefix(std::min(tail.find_first_not_of(' '), tail.size()));
        const std::string_view token = tail.substr(0, tail.find(' '));
        if (!token.empty() && token != "const" && token != "volatile" && token != "&" && token != "&&" &&
            token != "noexcept")
            return false;
        tail.remove_prefix(token.size());
    }
    return true;
}

// Start of the name that ends at `end`: back to the first blank outside angle brackets and parentheses.
std::size_t NameStart(std::string_view text, std::size_t end)
{
    int depth = 0;
    for (std::size_t i = end; i-- > 0;)
    {
        const char c = text[i];
        if (c == '>' || c == ')')
            ++depth;
        else if (c == '<' || c == '(')
        {
            // An opening bracket without its partner means that the end lies inside a bracket
            // pair, so no start can be told.
            if (depth == 0)
                return npos;
            --depth;
        }
        else if (c == ' ' && depth == 0)
            return i + 1;
    }
    return depth == 0 ? 0 : npos;
}
} // namespace

std::string QualifiedFunctionName(std::string_view signature)
{
    std::string_view rest = signature;
    std::string_view templateArguments;
    // The template arguments come off first, since parentheses inside them would mislead the
    // search for the parameter list.
    if (!rest.empty() && rest.back() == ']')
    {
        const auto open = MatchingOpen(rest, rest.size() - 1, '[', ']');
        if (open == npos)
            return std::string(signature);
        templateArguments = rest.substr(open);
        rest = rest.substr(0, rest.find_last_not_of(' ', open - 1) + 1);
    }

    const auto close = rest.rfind(')');
    if (close == npos || !OnlyQualifiers(rest.substr(close + 1)))
        return std::string(signature);
    const auto parameters = MatchingOpen(rest, close, '(', ')');
    if (parameters == npos)
        return std::string(signature);

    // Operators: "operator()", "operator<" and the like would confuse the bracket count, and in
    // "operator bool" the blank belongs to the name.
    std::size_t nameEnd = parameters;
    // The preceding character is checked so that a name merely ending in "operator" does not
    // match; 8 is the length of that word.
    const auto op = rest.rfind("operator", parameters);
    if (op != npos && (op == 0 || !IsIdentifierChar(rest[op - 1])) && op + 8 <= parameters)
    {
        // For "void QV::L::operator()(int) &" the symbol is "()", so the search for the start runs
        // back from "operator", while the name still extends to the parameter list:
        // "QV::L::operator()".
        const auto symbol = rest.substr(op + 8, parameters - op - 8);
        bool symbolic = !symbol.empty() && symbol.front() != ' ';
        bool conversion = !symbol.empty() && symbol.front() == ' ';
        for (char c : symbol.substr(conversion ? 1 : 0))
            symbolic = symbolic && !IsIdentifierChar(c) && c != ' ';
        if (symbolic || conversion)
            nameEnd = op;
    }
    const auto start = NameStart(rest, nameEnd);
    if (start == npos)
        return std::string(signature);

    std::string name(rest.substr(start, parameters - start));
    if (!templateArguments.empty())
        name.append(" ").append(templateArguments);
    return name;
}

std::string ComposeErrorText(std::string_view kind, std::string_view subKind, std::string_view message,
                             const std::source_location& place)
{
    std::string text(kind);
    for (auto part : {subKind, message})
        if (!part.empty())
            text.append(" : ").append(part);
    text.append(" : ").append(QualifiedFunctionName(place.function_name()));
    text.append(" : ").append(place.file_name());
    text.append(" : Line ").append(std::to_string(place.line()));
    return text;
}

void ThrowNullPointer(const char* message, const std::source_location& place)
{
    // The place is the checking function's, handed in by the caller, so the text does not name
    // this helper.
    ThrowRuntimeError(
        ComposeErrorText(ErrorKind::RuntimeError, ErrorKind::NullPointer, message, place).c_str());
}
} // namespace QV
