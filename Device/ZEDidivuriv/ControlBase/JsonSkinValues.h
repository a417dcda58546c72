// The value rules shared by the JSON skin readers: strict types, numbers that must fit their
// field, the value texts and the colour text, each raising the JSON library's errors.
#pragma once

#include "Device/ZEDidivuriv/Application/SkinVocabulary.h"
#include "Device/ZEDidivuriv/ControlBase/Colorizer.h"
#include "Device/ZEDidivuriv/ControlBase/CreateParamTable.h"
#include "Device/ZEDidivuriv/ControlBase/FontDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/JsonSkinReader.h"
#include "Device/ZEDidivuriv/ControlBase/LookTextDescriptor.h"
#include "Device/ZEDidivuriv/ControlBase/VisualPartDescriptor.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

#include <nlohmann/json.hpp>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace QV::JsonValues
{
using Json = nlohmann::json;

constexpr int DocumentErrorId = 1000;
constexpr int ColorLengthErrorId = 399;

[[noreturn]] inline void Fail(const std::string& text, const Json& context, int id = DocumentErrorId)
{
    throw Json::type_error::create(id, text, &context);
}

// The skin documents nest about ten levels deep. The library copies, compares and dumps a value
// by recursion, so a document nested deeper than this is refused while it is parsed, before
// anything can copy or walk it.
constexpr int MaxJsonNesting = 512;

// Follows a text's nesting without building anything: a container that would open at the bound
// ends the pass.
class JsonNestingCheck final : public nlohmann::json_sax<Json>
{
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return Open(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(); }
    bool end_array() override { return Close(); }
    // The parse proper reports the error.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    bool TooDeep() const { return mTooDeep; }

private:
    bool Open()
    {
        mTooDeep = mDepth >= MaxJsonNesting;
        ++mDepth;
        return !mTooDeep;
    }
    bool Close()
    {
        --mDepth;
        return true;
    }

    int mDepth = 0;
    bool mTooDeep = false;
};

// Every JSON text from outside (skin documents, skin-source records, the editor's lists) is
// parsed here: strictly, and refused when it nests deeper than the bound. The bound is checked in
// a pass of its own: the library's parse with a callback searches a container at the end of each
// of its records, which costs the square of their number.
inline Json ParseSkinJson(const std::string& text)
{
    JsonNestingCheck nesting;
    Json::sax_parse(text, &nesting);
    if (nesting.TooDeep())
        Fail("document nested too deeply", Json());
    return Json::parse(text);
}

inline WideString ReadJsonString(const Json& value)
{
    const std::string& text = value.get_ref<const std::string&>();
    // The parser has checked the UTF-8. A model text ends at a zero, so a text holding one would
    // be cut short, and two names that differ only after it would become one.
    if (text.find('\0') != std::string::npos)
        Fail("text holds a zero character", value);
    WideString result;
    result.Assign(text.c_str(), -1);
    return result;
}

inline WideString ReadKeyString(const Json& record, const char* key)
{
    return ReadJsonString(record.at(key));
}

// The library converts any number, and a Boolean, by a plain cast, which is undefined for a value
// the target cannot hold: such a value fails the document instead.
template <class Integer> inline Integer ReadInteger(const Json& value)
{
    constexpr double low = double(std::numeric_limits<Integer>::min());
    constexpr double high = double(std::numeric_limits<Integer>::max());
    if (value.is_number_float())
    {
        const double number = std::trunc(value.get<double>());
        if (!(number >= low && number <= high))
            Fail("number out of range: " + value.dump(), value);
        return static_cast<Integer>(number);
    }
    if (value.is_number_integer() && !value.is_number_unsigned())
    {
        const std::int64_t number = value.get<std::int64_t>();
        if (number < std::int64_t(std::numeric_limits<Integer>::min()) ||
            number > std::int64_t(std::numeric_limits<Integer>::max()))
            Fail("number out of range: " + value.dump(), value);
        return static_cast<Integer>(number);
    }
    if (value.is_number_unsigned())
    {
        const std::uint64_t number = value.get<std::uint64_t>();
        if (number > std::uint64_t(std::numeric_limits<Integer>::max()))
            Fail("number out of range: " + value.dump(), value);
        return static_cast<Integer>(number);
    }
    return value.get<Integer>(); // a Boolean, or the library's type error
}

inline LONG ReadInt(const Json& value) { return ReadInteger<std::int32_t>(value); }
inline LONG ReadPartExtent(const Json& value)
{
    const LONG extent = ReadInt(value);
    if (extent > MaxPartExtent)
        Fail("part size out of range: " + value.dump(), value);
    return extent;
}
inline ULONG ReadLcid(const Json& value) { return ReadInteger<std::uint32_t>(value); }

inline float ReadFloat(const Json& value)
{
    if (value.is_number_float())
    {
        const double number = value.get<double>();
        if (!(std::fabs(number) <= double(FLT_MAX)))
            Fail("number out of range: " + value.dump(), value);
        return static_cast<float>(number);
    }
    return value.get<float>();
}

inline bool ReadBool(const Json& value) { return value.get<bool>(); }

inline bool JsonContains(const Json& record, const char* key) { return record.is_object() && record.contains(key); }

template <class T, class Read> inline bool GetOptional(const Json& record, const char* key, T& out, Read read)
{
    if (!JsonContains(record, key))
        return false;
    out = read(record.at(key));
    return true;
}

inline const Json& RequireArray(const Json& value)
{
    if (!value.is_array())
        Fail("array expected", value);
    return value;
}

inline const Json& ArrayAt(const Json& value, std::size_t index)
{
    if (!value.is_array())
        throw Json::type_error::create(302, std::string("type must be array, but is ") + value.type_name(), &value);
    return value.at(index);
}

template <class Read> inline auto ReadPair(const Json& value, Read read)
{
    const auto first = read(ArrayAt(value, 0));
    const auto second = read(ArrayAt(value, 1));
    return std::make_pair(first, second);
}

inline std::vector<WideString> ReadStringList(const Json& value)
{
    std::vector<WideString> list;
    for (const Json& element : RequireArray(value))
        list.push_back(ReadJsonString(element));
    return list;
}

template <std::size_t N> inline LONG ReadValueText(const Json& value, const std::pair<const char*, LONG> (&table)[N],
                                            const std::string& unknownPrefix, bool appendText)
{
    const std::string& text = value.get_ref<const std::string&>();
    for (const auto& [name, code] : table)
        if (text == name)
            return code;
    Fail(appendText ? unknownPrefix + text : unknownPrefix, value);
}

inline const std::pair<const char*, LONG> ColorizerTypes[] = {{SkinJsonValues::Solid, LColorizer::Solid},
                                                             {SkinJsonValues::LinearGradient, LColorizer::LinearGradient},
                                                             {SkinJsonValues::RadialGradient, LColorizer::RadialGradient}};
inline const std::pair<const char*, LONG> ResizeTypes[] = {{SkinJsonValues::Stretch, LVisualPartDescriptor::Stretch},
                                                          {SkinJsonValues::Tile, LVisualPartDescriptor::Tile},
                                                          {SkinJsonValues::Center, LVisualPartDescriptor::Center}};
inline constexpr LONG StorageExternal = 0;
inline constexpr LONG StorageInternal = 1;
inline const std::pair<const char*, LONG> StorageTypes[] = {{SkinJsonValues::Internal, StorageInternal},
                                                           {SkinJsonValues::External, StorageExternal}};
inline const std::pair<const char*, LONG> OverflowTypes[] = {{SkinJsonValues::Clip, LFontDescriptor::OverflowClip},
                                                            {SkinJsonValues::Expand, LFontDescriptor::OverflowExpand},
                                                            {SkinJsonValues::Wrap, LFontDescriptor::OverflowWrap}};
inline const std::pair<const char*, LONG> CreateParamTypes[] = {{SkinJsonValues::Bool, CreateParamBoolean},
                                                               {SkinJsonValues::Integer, CreateParamInteger},
                                                               {SkinJsonValues::Real, CreateParamReal},
                                                               {SkinJsonValues::String, CreateParamString}};

inline LONG ReadOverflowText(const Json& value)
{
    return ReadValueText(value, OverflowTypes, "unexpected text overflow type value", false);
}

inline LColor ReadColor(const Json& value) { return ParseColorString(value.get_ref<const std::string&>()); }

inline bool StartsWithAnonymousMark(const WideString& name) { return !name.IsEmpty() && name.GetBuffer()[0] == u'*'; }


// The keys of a font record but a control's "inheritsFromParent", in the order they are read.
inline void ReadFontKeys(const Json& record, LFontDescriptor& font)
{
    namespace Keys = SkinJsonKeys;
    GetOptional(record, Keys::SizeIsRelative, font.sizeIsRelative, ReadBool);
    GetOptional(record, Keys::Family, font.family, ReadJsonString);
    GetOptional(record, Keys::Size, font.size, ReadFloat);
    GetOptional(record, Keys::Style, font.style, ReadInt);
    GetOptional(record, Keys::XOverflow, font.xOverflow, ReadOverflowText);
    GetOptional(record, Keys::YOverflow, font.yOverflow, ReadOverflowText);
}

// The font of a look's "text", or none (a default font) when the record has no "font".
inline RCPtr<LFontDescriptor> ReadLookTextFont(const Json& record)
{
    if (!JsonContains(record, SkinJsonKeys::Font))
        return nullptr;
    const Json& value = record.at(SkinJsonKeys::Font);
    // Every key of it is optional: anything but a record would read as the default font.
    if (!value.is_object())
        Fail("object expected", value);
    RCPtr<LFontDescriptor> font = LFontDescriptor::CreateDefault();
    ReadFontKeys(value, *font);
    return font;
}

// The ten placement values of a look's "text"; its "part" and "font" are the caller's.
inline LookTextPlacement ReadLookTextPlacement(const Json& record)
{
    LookTextPlacement placement;
    placement.horizontalAlignment = ReadFloat(record.at("xAlignment"));
    std::tie(placement.leftRelative, placement.rightRelative) = ReadPair(record.at("xRelOffset"), ReadFloat);
    std::tie(placement.leftAbsolute, placement.rightAbsolute) = ReadPair(record.at("xAbsOffset"), ReadInt);
    placement.verticalAlignment = ReadFloat(record.at("yAlignment"));
    std::tie(placement.topRelative, placement.bottomRelative) = ReadPair(record.at("yRelOffset"), ReadFloat);
    std::tie(placement.topAbsolute, placement.bottomAbsolute) = ReadPair(record.at("yAbsOffset"), ReadInt);
    return placement;
}
} // namespace QV::JsonValues
