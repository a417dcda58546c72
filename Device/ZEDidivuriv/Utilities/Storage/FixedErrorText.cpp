/*
 * Rewrites a readable type name in a single left-to-right pass, and joins the parts of an error
 * text. The scanner cuts the name into words, numbers and single characters, and each piece is
 * appended to one output string. Input spaces are dropped; the last character already written
 * decides where a new space goes, so the result does not depend on how the input was spaced.
 */
#include "Device/ZEDidivuriv/Utilities/Storage/FixedErrorText.h"

#include <array>
#include <cctype>

namespace QV
{
namespace
{
bool IsWordStart(char c)
{
    // The cast matters: the cctype functions are undefined for a negative char other than EOF.
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool IsWordChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Words that name no class.
bool IsBuiltIn(std::string_view word)
{
    static constexpr std::array<std::string_view, 18> words{
        "void",   "bool",    "char",    "signed",   "unsigned", "short", "int",      "long",     "float",
        "double", "wchar_t", "char8_t", "char16_t", "char32_t", "const", "volatile", "__int128", "decltype"};
    for (std::string_view builtIn : words)
        if (word == builtIn)
            return true;
    return false;
}

bool EndsWithWord(const std::string& text, std::string_view word)
{
    // The size test comes first, since the subtraction would wrap for a shorter text. The last
    // test demands a whole word: a text ending in "Along" does not end with the word "long".
    return text.size() >= word.size() && text.compare(text.size() - word.size(), word.size(), word) == 0 &&
           (text.size() == word.size() || !IsWordChar(text[text.size() - word.size() - 1]));
}
} // namespace

std::string PlatformTypeName(std::string_view name)
{
    std::string out;
    std::size_t i = 0;
    // No space goes at the start or after '<' or ',', so "<int, QV::A" becomes "<int,class QV::A".
    const auto separate = [&out]
    {
        if (!out.empty() && out.back() != '<' && out.back() != ',' && out.back() != ' ')
            out += ' ';
    };
    while (i < name.size())
    {
        const char c = name[i];
        if (c == ' ')
        {
            ++i;
        }
        else if (IsWordStart(c) || (c == ':' && i + 1 < name.size() && name[i + 1] == ':'))
        {
            // A qualified name runs through its "::" separators.
            const std::size_t start = i;
            for (;;)
            {
                // Both characters are tested, so a lone ':' ends the name instead of being taken
                // into it.
                if (i + 1 < name.size() && name[i] == ':' && name[i + 1] == ':')
                    i += 2;
                else if (i < name.size() && IsWordChar(name[i]))
                    ++i;
                else
                    break;
            }
            const std::string_view word = name.substr(start, i - start);
            // Must run before separate(), whose trailing space would hide the earlier "long". For
            // "unsigned long long" the output is "unsigned long" when the second "long" arrives,
            // and its last four characters become "__int64".
            if (word == "long" && EndsWithWord(out, "long"))
            {
                out.replace(out.size() - 4, 4, "__int64");
                continue;
            }
            separate();
            if (word == "char16_t")
                out += "wchar_t";
            else if (IsBuiltIn(word))
                out += word;
            else
                out.append("class ").append(word);
        }
        else if (std::isdigit(static_cast<unsigned char>(c)) || c == '-')
        {
            separate();
            out += c;
            for (++i; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])); ++i)
                out += name[i];
            // Literal suffixes ("256u") are not part of the spelling.
            while (i < name.size() && (name[i] == 'u' || name[i] == 'l' || name[i] == 'U' || name[i] == 'L'))
                ++i;
        }
        else
        {
            // A space precedes only the first of a run of '*' or '&', so "char**" gives "char **".
            // Closing brackets are kept apart as "> >" even when the input has ">>".
            if (c == '*' || c == '&')
            {
                if (!out.empty() && out.back() != '*' && out.back() != '&')
                    out += ' ';
            }
            else if (c == '>' && !out.empty() && out.back() == '>')
                out += ' ';
            out += c;
            ++i;
        }
    }
    return out;
}

std::string FixedPlaceErrorText(std::string_view kind, std::string_view function, std::string_view path,
                                int line)
{
    std::string text(kind);
    text.append(" : ").append(function);
    text.append(" : ").append(path);
    text.append(" : Line ").append(std::to_string(line));
    return text;
}
} // namespace QV
