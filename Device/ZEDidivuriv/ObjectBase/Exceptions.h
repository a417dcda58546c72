// The framework's exceptions: seven kinds, each its own type over a standard exception, each
// carrying one text "kind : [Null Pointer : ][message : ]function : path : Line n".
#pragma once

#include "Platform/Win32/Win32Types.h"

#include <exception>
#include <new>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace QV
{
struct ExceptionBase
{
    virtual ~ExceptionBase() = default;

    // The text of the standard exception part of the same object: the very pointer what() gives.
    virtual const char* What() const;
};

template <class E> class Exception : public E, public ExceptionBase
{
public:
    explicit Exception(const char* text) : E(text) {}
    explicit Exception(const std::string& text) : E(text) {}
};

// std::bad_alloc keeps no text of its own, so the composed text is dropped and what() answers
// the library's text.
template <> class Exception<std::bad_alloc> : public std::bad_alloc, public ExceptionBase
{
public:
    explicit Exception(const char*) {}
    explicit Exception(const std::string&) {}
};

// Deliberately not a std::runtime_error: handlers of runtime errors do not catch failed results.
class FailedResultException : public std::exception
{
public:
    explicit FailedResultException(const std::string& text) : mText(text) {}

    const char* what() const noexcept override { return mText.c_str(); }

private:
    std::string mText;
};

// Each throws its kind with the complete text it is given.
[[noreturn]] void ThrowLogicError(const char* text);
[[noreturn]] void ThrowLogicErrorString(const std::string& text);
[[noreturn]] void ThrowRuntimeError(const char* text);
[[noreturn]] void ThrowRuntimeErrorString(const std::string& text);
[[noreturn]] void ThrowOutOfRange(const char* text);
[[noreturn]] void ThrowDomainError(const char* text);
[[noreturn]] void ThrowInvalidArgument(const char* text);
[[noreturn]] void ThrowBadAlloc(const char* text);
[[noreturn]] void ThrowFailedResult(const std::string& text);

namespace ErrorKind
{
inline constexpr std::string_view LogicError = "Logic Error";
inline constexpr std::string_view RuntimeError = "Runtime Error";
inline constexpr std::string_view OutOfRange = "Out of Range";
inline constexpr std::string_view DomainError = "Domain Error";
inline constexpr std::string_view InvalidArgument = "Invalid Argument";
inline constexpr std::string_view BadAlloc = "Bad Alloc";
inline constexpr std::string_view FailedResult = "Failed Result";
// The one sub-kind; it goes with "Runtime Error" and a message.
inline constexpr std::string_view NullPointer = "Null Pointer";
} // namespace ErrorKind

// "QVRESULT = " and the code's 32-bit pattern in lower-case hexadecimal without leading zeros.
std::string ResultToString(HRESULT code);

// The qualified name of a function from the compiler's full signature: the return type, the
// parameter list and its qualifiers are dropped; a template's "[with ...]" is kept. A signature
// it cannot take apart is returned whole.
std::string QualifiedFunctionName(std::string_view signature);

// Joins the parts with " : "; an empty sub-kind or message is left out.
std::string ComposeErrorText(std::string_view kind, std::string_view subKind, std::string_view message,
                             const std::source_location& place);

// The text of an error raised at the caller's place.
inline std::string ErrorText(std::string_view kind, std::string_view message = {},
                             const std::source_location& place = std::source_location::current())
{
    return ComposeErrorText(kind, {}, message, place);
}

inline void VerifySucceeded(HRESULT code, const std::source_location& place = std::source_location::current())
{
    if (code < 0)
        ThrowFailedResult(ComposeErrorText(ErrorKind::FailedResult, {}, ResultToString(code), place));
}

[[noreturn]] void ThrowNullPointer(const char* message,
                                   const std::source_location& place = std::source_location::current());
} // namespace QV

// A negative result raises "Failed Result"; success codes, S_FALSE among them, pass.
#define VERIFY_SUCCEEDED(expression) ::QV::VerifySucceeded(expression)

// A null pointer (plain or counted) raises "Runtime Error : Null Pointer : " with the message.
#define THROW_IF_NULL(pointer, message)                                                                      \
    do                                                                                                       \
    {                                                                                                        \
        if (!(pointer))                                                                                      \
            ::QV::ThrowNullPointer(message);                                                                 \
    } while (false)
