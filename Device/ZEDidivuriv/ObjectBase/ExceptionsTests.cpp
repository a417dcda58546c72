/*
 * Checks the exception types, the texts they carry and the checks that raise them. The functions
 * in Samples are throw sites that record their own line before raising, and Place builds the
 * expected end of the text from that line. Tables drive the result codes, the exception kinds and
 * the signatures, so a new case is usually one more row. Kinds are probed through Catches, which
 * reports whether a given handler type would receive what a callable throws.
 */
#include "Device/ZEDidivuriv/ObjectBase/Exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace QV;

namespace Samples
{
// Throw sites with a known function, file and line.
int VerifyLine = 0;
void Verify(HRESULT code)
{
    // Records the number of the following line, where the check stands; the two must stay adjacent
    // or the expected text names the wrong line.
    VerifyLine = __LINE__ + 1;
    VERIFY_SUCCEEDED(code);
}

int FindLine = 0;
void Find(const int* pointer)
{
    FindLine = __LINE__ + 1;
    THROW_IF_NULL(pointer, "Child Control Not Found");
}

int RaiseLine = 0;
void RaiseOutOfRange()
{
    RaiseLine = __LINE__ + 1;
    // The default source location is evaluated at this call, so the text names RaiseOutOfRange and
    // not ErrorText.
    ThrowOutOfRange(ErrorText(ErrorKind::OutOfRange).c_str());
}
} // namespace Samples

namespace
{
// Matches the tail that ComposeErrorText appends. __FILE__ fits only throw sites in this same
// source file.
std::string Place(const char* function, int line)
{
    return std::string(function) + " : " + __FILE__ + " : Line " + std::to_string(line);
}

struct ResultCase
{
    HRESULT code;
    const char* text;
};

class ResultTexts : public ::testing::TestWithParam<ResultCase>
{
};

TEST_P(ResultTexts, PrintTheCodePatternInLowerCaseHexadecimal)
{
    EXPECT_EQ(ResultToString(GetParam().code), GetParam().text);
}

// The rows cover both signs: 31 gives 1f without leading zeros, while -1 and INT32_MIN print their
// bit patterns, ffffffff and 80000000.
INSTANTIATE_TEST_SUITE_P(Table, ResultTexts,
                         ::testing::Values(ResultCase{E_FAIL, "QVRESULT = 80004005"},
                                           ResultCase{E_INVALIDARG, "QVRESULT = 80070057"},
                                           ResultCase{E_OUTOFMEMORY, "QVRESULT = 8007000e"},
                                           ResultCase{31, "QVRESULT = 1f"}, ResultCase{1, "QVRESULT = 1"},
                                           ResultCase{0, "QVRESULT = 0"},
                                           ResultCase{-1, "QVRESULT = ffffffff"},
                                           ResultCase{INT32_MIN, "QVRESULT = 80000000"}));

// ---- The seven kinds ----------------------------------------------------------------------------
struct KindCase
{
    // Becomes part of the generated test name, so it must be unique and made of letters and
    // digits.
    const char* name;
    std::function<void()> raise;
    bool isLogicError;
    bool isRuntimeError;
};

class Kinds : public ::testing::TestWithParam<KindCase>
{
};

// The inner handler answers for the type asked about and the outer one swallows everything else.
// False therefore means either another type or no exception at all.
template <class Handler> bool Catches(const std::function<void()>& raise)
{
    try
    {
        try
        {
            raise();
        }
        catch (const Handler&)
        {
            return true;
        }
    }
    catch (...)
    {
    }
    return false;
}

TEST_P(Kinds, AreCaughtByTheirStandardBasesOnly)
{
    const auto& c = GetParam();
    // The out-of-range, domain and invalid-argument kinds count as logic errors through their
    // standard bases; the bad-alloc and failed-result kinds are neither logic nor runtime errors.
    EXPECT_EQ(Catches<std::logic_error>(c.raise), c.isLogicError);
    EXPECT_EQ(Catches<std::runtime_error>(c.raise), c.isRuntimeError);
    EXPECT_TRUE(Catches<std::exception>(c.raise));
    EXPECT_TRUE(Catches<ExceptionBase>(c.raise));
}

TEST_P(Kinds, AnswerTheSameTextPointerFromWhatAndWhat)
{
    try
    {
        GetParam().raise();
        FAIL() << "nothing thrown";
    }
    catch (const ExceptionBase& e)
    {
        // Both sides are const char*, so this compares addresses and not characters: What() must
        // hand out the same pointer as what().
        EXPECT_EQ(e.What(), dynamic_cast<const std::exception&>(e).what());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Kinds,
    ::testing::Values(
        KindCase{"LogicError", [] { ThrowLogicError("Logic Error : x"); }, true, false},
        KindCase{"LogicErrorString", [] { ThrowLogicErrorString("Logic Error : x"); }, true, false},
        KindCase{"RuntimeError", [] { ThrowRuntimeError("Runtime Error : x"); }, false, true},
        KindCase{"RuntimeErrorString", [] { ThrowRuntimeErrorString("Runtime Error : x"); }, false, true},
        KindCase{"OutOfRange", [] { ThrowOutOfRange("Out of Range : x"); }, true, false},
        KindCase{"DomainError", [] { ThrowDomainError("Domain Error : x"); }, true, false},
        KindCase{"InvalidArgument", [] { ThrowInvalidArgument("Invalid Argument : x"); }, true, false},
        KindCase{"BadAlloc", [] { ThrowBadAlloc("Bad Alloc : x"); }, false, false},
        KindCase{"FailedResult", [] { ThrowFailedResult("Failed Result : x"); }, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Kinds, EachIsItsOwnType)
{
    EXPECT_THROW(ThrowLogicError("t"), Exception<std::logic_error>);
    EXPECT_THROW(ThrowRuntimeError("t"), Exception<std::runtime_error>);
    EXPECT_THROW(ThrowOutOfRange("t"), Exception<std::out_of_range>);
    EXPECT_THROW(ThrowDomainError("t"), Exception<std::domain_error>);
    EXPECT_THROW(ThrowInvalidArgument("t"), Exception<std::invalid_argument>);
    EXPECT_THROW(ThrowBadAlloc("t"), Exception<std::bad_alloc>);
    EXPECT_THROW(ThrowFailedResult("t"), Exception<FailedResultException>);
    // std::out_of_range derives from std::logic_error, but the Exception templates over them are
    // unrelated, so a handler for one framework kind does not take the other.
    EXPECT_FALSE(Catches<Exception<std::logic_error>>([] { ThrowOutOfRange("t"); }));
}

TEST(Kinds, ACopyCarriesTheSameText)
{
    try
    {
        ThrowFailedResult("Failed Result : QVRESULT = 80004005 : f : p : Line 1");
    }
    catch (const Exception<FailedResultException>& e)
    {
        // What() casts from the object it is called on, so the copy answers from its own string
        // and not from the original's.
        const Exception<FailedResultException> copy(e);
        EXPECT_STREQ(copy.what(), e.what());
        EXPECT_STREQ(copy.What(), "Failed Result : QVRESULT = 80004005 : f : p : Line 1");
    }
}

TEST(Kinds, BadAllocReportsTheStandardTextNotTheGivenOne)
{
    try
    {
        ThrowBadAlloc("Bad Alloc : QV::Buffer::Grow : path : Line 3");
    }
    catch (const std::bad_alloc& e)
    {
        // The wording belongs to the standard library in use, so it is compared with a fresh
        // std::bad_alloc instead of a literal.
        EXPECT_STREQ(e.what(), std::bad_alloc().what());
    }
}

// ---- Texts and checks ---------------------------------------------------------------------------
TEST(ResultChecks, PassZeroAndPositiveCodes)
{
    // Only negative codes fail: S_FALSE is 1, and 0x7FFFFFFF is the largest positive code.
    for (HRESULT code : {S_OK, S_FALSE, 0x7FFFFFFF})
        EXPECT_NO_THROW(Samples::Verify(code)) << code;
}

TEST(ResultChecks, RaiseFailedResultWithTheCodeAndThePlace)
{
    for (HRESULT code : {E_FAIL, E_INVALIDARG, INT32_MIN})
    {
        try
        {
            Samples::Verify(code);
            ADD_FAILURE() << "no exception for " << code;
        }
        catch (const Exception<FailedResultException>& e)
        {
            // The right side is a std::string, so the characters are compared. VerifyLine is
            // already current, because Verify stores it before the check raises.
            EXPECT_EQ(e.what(), "Failed Result : " + ResultToString(code) + " : " +
                                    Place("Samples::Verify", Samples::VerifyLine));
        }
    }
}

TEST(ResultChecks, EvaluateTheExpressionOnce)
{
    int calls = 0;
    // The comma operator counts the call and then yields E_FAIL. A macro that used its expression
    // once for the test and again for the text would count 2.
    auto fail = [&calls] { return ++calls, E_FAIL; };
    EXPECT_THROW(VERIFY_SUCCEEDED(fail()), Exception<FailedResultException>);
    EXPECT_EQ(calls, 1);
}

TEST(NullChecks, RaiseRuntimeErrorWithTheNullPointerSubKind)
{
    try
    {
        Samples::Find(nullptr);
        FAIL() << "no exception";
    }
    catch (const Exception<std::runtime_error>& e)
    {
        EXPECT_EQ(e.what(), "Runtime Error : Null Pointer : Child Control Not Found : " +
                                Place("Samples::Find", Samples::FindLine));
    }
    // A pointer to a zero value must pass: the check looks at the pointer, not at what it points
    // to.
    const int value = 0;
    EXPECT_NO_THROW(Samples::Find(&value));
}

TEST(ErrorTexts, LeaveOutAnAbsentMessage)
{
    try
    {
        Samples::RaiseOutOfRange();
        FAIL() << "no exception";
    }
    catch (const Exception<std::out_of_range>& e)
    {
        EXPECT_EQ(e.what(), "Out of Range : " + Place("Samples::RaiseOutOfRange", Samples::RaiseLine));
    }
}

struct SignatureCase
{
    const char* signature;
    const char* name;
};

class FunctionNames : public ::testing::TestWithParam<SignatureCase>
{
};

TEST_P(FunctionNames, KeepOnlyTheQualifiedName)
{
    EXPECT_EQ(QualifiedFunctionName(GetParam().signature), GetParam().name);
}

// The rows cover the parser's branches. A constructor has no return type, so its name starts at
// position 0; in "ConstRCPtr<T, P>" the blank lies inside angle brackets and does not end the
// name. The lambda's last ")" is followed by ">", which is no qualifier, so that signature comes
// back whole, as does the empty one.
INSTANTIATE_TEST_SUITE_P(
    Table, FunctionNames,
    ::testing::Values(
        SignatureCase{"virtual void QV::LRefCountedObject::Undo()", "QV::LRefCountedObject::Undo"},
        SignatureCase{"int main()", "main"},
        SignatureCase{"QV::LButton::LButton(int, const char*)", "QV::LButton::LButton"},
        SignatureCase{"std::__cxx11::basic_string<char> QV::Join(const std::vector<std::pair<int, int> >&)",
                      "QV::Join"},
        SignatureCase{"void QV::ConstRCPtr<T, P>::Unshare() [with T = QV::LControl; P = QV::LControl*]",
                      "QV::ConstRCPtr<T, P>::Unshare [with T = QV::LControl; P = QV::LControl*]"},
        SignatureCase{"static int QV::C<T>::S(int) const [with T = int]", "QV::C<T>::S [with T = int]"},
        SignatureCase{"QV::C<T>::operator bool() const [with T = int]",
                      "QV::C<T>::operator bool [with T = int]"},
        SignatureCase{"void QV::L::operator()(int) &", "QV::L::operator()"},
        SignatureCase{"bool QV::L::operator<(const QV::L&) const", "QV::L::operator<"},
        SignatureCase{"void {anonymous}::Run(void (*)(int))", "{anonymous}::Run"},
        SignatureCase{"QV::L::Undo()::<lambda(int)>", "QV::L::Undo()::<lambda(int)>"},
        SignatureCase{"", ""}));
} // namespace
