// Skin sources of one shape grown to any number of records: a JSON application descriptor, or the
// three XML documents, that the panel reads as a whole. Every source is valid, so that what reads
// it reads all of it; each shape puts its records on top of a few base records (the colorizer
// "Ink", the image part "Knob", the colour part "Fill", the look "Plain", the control skin K/D and
// the skin "Main"). Plain text only: a test may write a source into a folder and
// start a program on it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace SkinShapes
{
// File name (relative to the source's folder, '/' between folders) -> contents.
using SkinSource = std::map<std::string, std::string>;

inline constexpr char JsonDocumentName[] = "Application.dsc";
inline constexpr char XmlApplicationName[] = "Shapes";
inline constexpr char ImageFileName[] = "part.png";

// A 1x1 transparent PNG: the image of every image part.
inline std::string ImageBytes()
{
    static const unsigned char png[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00,
        0x00, 0x00, 0x0A, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01,
        0x0D, 0x0A, 0x2D, 0xB4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    return std::string(reinterpret_cast<const char*>(png), sizeof png);
}

// Writes every file of the source below folder, making the folders it needs.
inline void WriteSkinSource(const std::filesystem::path& folder, const SkinSource& source)
{
    for (const auto& [name, text] : source)
    {
        const std::filesystem::path path = folder / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(text.data(), std::streamsize(text.size()));
    }
}

inline std::string Number(long value)
{
    return std::to_string(value);
}

inline std::string Hex(unsigned long value, int digits)
{
    char text[20];
    std::snprintf(text, sizeof text, "%0*lX", digits, value);
    return text;
}

// ---- JSON ---------------------------------------------------------------------------------

// The record arrays of an application descriptor, each the text between its brackets.
struct JsonSections
{
    std::string colorizers;
    std::string parts;
    std::string nonClientLists;
    std::string looks;
    std::string controls;
    std::string skins;
    // Top-level members put before the arrays, each followed by a comma.
    std::string top;
    // The members of the base skin "Main" after its name; empty for no base skin.
    std::string mainSkin = R"("subControls":[])";
};

inline void Add(std::string& array, const std::string& record)
{
    if (!array.empty())
        array += ",\n";
    array += record;
}

inline std::string JsonPlacement(long offset)
{
    return R"({"position":{"anchor":0.0,"docked":false,"reference":"parent","relOffset":0.0,"absOffset":)" +
           Number(offset) +
           R"(},"size":{"reference":"self","relOffset":0.0,"absOffset":10},)"
           R"("minSize":{"reference":"self","relOffset":0.0,"absOffset":0},)"
           R"("maxSize":{"reference":"self","relOffset":0.0,"absOffset":0}})";
}

inline std::string JsonSubControl(const std::string& name, const std::string& className,
                                  const std::string& skin, long offset = 0)
{
    return R"({"name":")" + name + R"(","class":")" + className + R"(","skin":")" + skin +
           R"(","layout":{"clip":true,"zOrder":0,"tabStop":0,"visible":true,"lOrder":0,"xPlacement":)" +
           JsonPlacement(offset) + R"(,"yPlacement":)" + JsonPlacement(0) + "}}";
}

inline std::string JsonClientPart(const std::string& part, long left)
{
    return R"({"name":")" + part + R"(","offsetLeft":)" + Number(left) +
           R"(,"offsetTop":0,"offsetRight":0,"offsetBottom":0})";
}

inline std::string JsonImagePart(const std::string& name, long x)
{
    return R"({"name":")" + name + R"(","width":8,"height":8,"resize":"stretch","imageFile":")" +
           ImageFileName + R"(","imageLocX":)" + Number(x) + R"(,"imageLocY":0})";
}

inline std::string JsonStringEntry(const std::string& id, const std::string& text)
{
    return R"({"id":")" + id + R"(","help":"h","strings":[{"lcid":9,"text":")" + text + R"("}]})";
}

// The base records with the shape's sections added; the source holds the document and the image.
inline SkinSource JsonSource(JsonSections s)
{
    Add(s.colorizers, R"({"name":"Ink","type":"solid","color":"#102030FF"})");
    Add(s.parts, JsonImagePart("Knob", 0));
    Add(s.parts, R"({"name":"Fill","width":4,"height":4,"resize":"stretch","colorizer":"Ink"})");
    Add(s.looks, R"({"name":"Plain","clientPart":)" + JsonClientPart("Fill", 0) + "}");
    Add(s.controls, R"({"class":"K","skin":"D","lookList":["Plain"]})");
    if (!s.mainSkin.empty())
        Add(s.skins, R"({"name":"Main",)" + s.mainSkin + "}");
    std::string text = "{\"version\":2,\"name\":\"Shapes\",\n" + s.top;
    const std::pair<const char*, const std::string*> arrays[] = {
        {"colorizers", &s.colorizers}, {"parts", &s.parts},       {"nonClientLists", &s.nonClientLists},
        {"looks", &s.looks},           {"controls", &s.controls}, {"skins", &s.skins}};
    bool first = true;
    for (const auto& [key, records] : arrays)
    {
        text += std::string(first ? "" : ",\n") + "\"" + key + "\":[\n" + *records + "\n]";
        first = false;
    }
    text += "}\n";
    return {{JsonDocumentName, text}, {std::string("Images/") + ImageFileName, ImageBytes()}};
}

// n named solid colorizers of distinct colours.
inline SkinSource JsonColorizers(long n)
{
    JsonSections s;
    for (long i = 0; i < n; ++i)
        Add(s.colorizers, R"({"name":"C)" + Number(i) + R"(","type":"solid","color":"#)" +
                              Hex(static_cast<unsigned long>(i) & 0xFFFFFFu, 6) + R"(FF"})");
    return JsonSource(s);
}

// n named image parts, each at its own place in the image.
inline SkinSource JsonParts(long n)
{
    JsonSections s;
    for (long i = 0; i < n; ++i)
        Add(s.parts, JsonImagePart("P" + Number(i), i));
    return JsonSource(s);
}

// n anonymous colour parts of distinct sizes.
inline SkinSource JsonAnonymousParts(long n)
{
    JsonSections s;
    for (long i = 0; i < n; ++i)
        Add(s.parts, R"({"name":"*P)" + Number(i) + R"(","width":)" + Number(1 + i % 4096) + R"(,"height":)" +
                         Number(1 + i / 4096) + R"(,"resize":"stretch","colorizer":"Ink"})");
    return JsonSource(s);
}

enum class Offsets
{
    Ascending,
    Descending,
    Equal,
};

inline long OffsetOf(Offsets offsets, long i, long n)
{
    switch (offsets)
    {
    case Offsets::Ascending:
        return i;
    case Offsets::Descending:
        return n - i;
    default:
        return 0;
    }
}

// One non-client list of n docked parts of the image part, each with a left offset; a list name
// that begins with "*" makes it anonymous, named by its docked parts.
inline SkinSource JsonDockedParts(long n, Offsets offsets, const std::string& listName = "Frame")
{
    JsonSections s;
    std::string parts;
    for (long i = 0; i < n; ++i)
        Add(parts, R"({"name":"Knob","offsetLeft":)" + Number(OffsetOf(offsets, i, n)) + "}");
    Add(s.nonClientLists, R"({"name":")" + listName +
                              R"(","parts":[)"
                              "\n" +
                              parts + "]}");
    return JsonSource(s);
}

// n non-client lists of one docked part each, all different.
inline SkinSource JsonNonClientLists(long n)
{
    JsonSections s;
    for (long i = 0; i < n; ++i)
        Add(s.nonClientLists,
            R"({"name":"F)" + Number(i) + R"(","parts":[{"name":"Knob","offsetLeft":)" + Number(i) + "}]}");
    return JsonSource(s);
}

// n named looks, each with its own client part offset.
inline SkinSource JsonLooks(long n)
{
    JsonSections s;
    for (long i = 0; i < n; ++i)
        Add(s.looks, R"({"name":"L)" + Number(i) + R"(","clientPart":)" + JsonClientPart("Knob", i) + "}");
    return JsonSource(s);
}

// The control skin K/Long with a look list of n entries: null, or the look "Plain".
inline SkinSource JsonLookList(long n, bool nullEntries)
{
    JsonSections s;
    std::string entries;
    for (long i = 0; i < n; ++i)
        entries += std::string(i == 0 ? "" : ",") + (nullEntries ? "null" : R"("Plain")");
    Add(s.controls, R"({"class":"K","skin":"Long","lookList":[)" + entries + "]}");
    return JsonSource(s);
}

// n control skins K/S0 ... with look lists of the longest length a document may give, each entry
// the look "Plain".
inline SkinSource JsonFullLookLists(long n)
{
    JsonSections s;
    std::string entries;
    for (long i = 0; i < 4096; ++i)
        entries += std::string(i == 0 ? "" : ",") + R"("Plain")";
    for (long i = 0; i < n; ++i)
        Add(s.controls, R"({"class":"K","skin":"S)" + Number(i) + R"(","lookList":[)" + entries + "]}");
    return JsonSource(s);
}

// n control skins K/S0 ... of one look each.
inline SkinSource JsonControlSkins(long n)
{
    JsonSections s;
    for (long i = 0; i < n; ++i)
        Add(s.controls, R"({"class":"K","skin":"S)" + Number(i) + R"(","lookList":["Plain"]})");
    return JsonSource(s);
}

// The skin "Main" with n top-level controls of K/D.
inline SkinSource JsonWideSkin(long n)
{
    JsonSections s;
    std::string children;
    for (long i = 0; i < n; ++i)
        Add(children, JsonSubControl("c" + Number(i), "K", "D", i));
    s.mainSkin = R"("subControls":[)"
                 "\n" +
                 children + "]";
    return JsonSource(s);
}

// The control skin K/Wide with n controls of K/D, used once by the skin "Main".
inline SkinSource JsonWideControlSkin(long n)
{
    JsonSections s;
    std::string children;
    for (long i = 0; i < n; ++i)
        Add(children, JsonSubControl("c" + Number(i), "K", "D", i));
    Add(s.controls, R"({"class":"K","skin":"Wide","lookList":["Plain"],"subControls":[)"
                    "\n" +
                        children + "]}");
    s.mainSkin = R"("subControls":[)" + JsonSubControl("wide", "K", "Wide") + "]";
    return JsonSource(s);
}

// A chain of n control skins, K/S0 holding a control of K/S1 and so on, used by the skin "Main".
inline SkinSource JsonDeepControlSkins(long n)
{
    JsonSections s;
    for (long i = 0; i < n; ++i)
    {
        std::string record = R"({"class":"K","skin":"S)" + Number(i) + R"(","lookList":["Plain"])";
        if (i + 1 < n)
            record += R"(,"subControls":[)" + JsonSubControl("c", "K", "S" + Number(i + 1)) + "]";
        Add(s.controls, record + "}");
    }
    s.mainSkin = R"("subControls":[)" + JsonSubControl("top", "K", "S0") + "]";
    return JsonSource(s);
}

// The control skin K/Root, first in "controls", holding one control of each of the n control
// skins K/S0 ... that come after it: each is looked for before it has been read.
inline SkinSource JsonForwardControlSkins(long n)
{
    JsonSections s;
    std::string children;
    for (long i = 0; i < n; ++i)
        Add(children, JsonSubControl("c" + Number(i), "K", "S" + Number(i), i));
    Add(s.controls, R"({"class":"K","skin":"Root","lookList":["Plain"],"subControls":[)"
                    "\n" +
                        children + "]}");
    for (long i = 0; i < n; ++i)
        Add(s.controls, R"({"class":"K","skin":"S)" + Number(i) + R"(","lookList":["Plain"]})");
    return JsonSource(s);
}

// The skin "Main" with a string table of n entries.
inline SkinSource JsonStrings(long n)
{
    JsonSections s;
    std::string entries;
    for (long i = 0; i < n; ++i)
        Add(entries, JsonStringEntry("STRING_" + Number(i), "text " + Number(i)));
    s.mainSkin = R"("stringTable":[)"
                 "\n" +
                 entries + R"(],"subControls":[])";
    return JsonSource(s);
}

// The skin "Main" with one string-table entry of n languages.
inline SkinSource JsonStringLocales(long n)
{
    JsonSections s;
    std::string texts;
    for (long i = 0; i < n; ++i)
        Add(texts, R"({"lcid":)" + Number(i + 1) + R"(,"text":"t)" + Number(i) + R"("})");
    s.mainSkin = R"("stringTable":[{"id":"TITLE","strings":[)"
                 "\n" +
                 texts + R"(]}],"subControls":[])";
    return JsonSource(s);
}

// The application's "locales" list of n languages.
inline SkinSource JsonLocales(long n)
{
    JsonSections s;
    std::string locales;
    for (long i = 0; i < n; ++i)
        locales += (i == 0 ? "" : ",") + Number(i + 1);
    s.top = R"("locales":[)" + locales + "],\n";
    return JsonSource(s);
}

// n skins besides "Main", each with an empty control list.
inline SkinSource JsonSkins(long n)
{
    JsonSections s;
    for (long i = 0; i < n; ++i)
        Add(s.skins, R"({"name":"S)" + Number(i) + R"(","subControls":[]})");
    return JsonSource(s);
}

// For the writer: the control skin K/D of the skin "Main" has a look list of n looks L0 ...,
// each on its own image part P0 ...: a document of n looks and n parts that the skin uses.
inline SkinSource JsonUsedLooks(long n)
{
    JsonSections s;
    std::string entries;
    for (long i = 0; i < n; ++i)
    {
        Add(s.parts, JsonImagePart("P" + Number(i), i));
        Add(s.looks,
            R"({"name":"L)" + Number(i) + R"(","clientPart":)" + JsonClientPart("P" + Number(i), 0) + "}");
        entries += std::string(i == 0 ? "" : ",") + R"("L)" + Number(i) + "\"";
    }
    Add(s.controls, R"({"class":"K","skin":"Used","lookList":[)" + entries + "]}");
    s.mainSkin = R"("subControls":[)" + JsonSubControl("used", "K", "Used") + "]";
    return JsonSource(s);
}

// For the writer: the skin "Main" with n controls, each of its own control skin K/S0 ....
inline SkinSource JsonUsedControlSkins(long n)
{
    JsonSections s;
    std::string children;
    for (long i = 0; i < n; ++i)
    {
        Add(s.controls, R"({"class":"K","skin":"S)" + Number(i) + R"(","lookList":["Plain"]})");
        Add(children, JsonSubControl("c" + Number(i), "K", "S" + Number(i), i));
    }
    s.mainSkin = R"("subControls":[)"
                 "\n" +
                 children + "]";
    return JsonSource(s);
}

// ---- XML ----------------------------------------------------------------------------------

// The elements of the skins document, each the text inside its grouping element.
struct XmlSections
{
    std::string colorizers;
    std::string parts;
    std::string looks;
    std::string lookLists;
    // Top-level Skin elements after the base skin "Main".
    std::string skins;
    // The content of the skin "Main" after its one control.
    std::string mainSkin;
    // The String elements of the application's string table, after the base one.
    std::string strings;
};

inline std::string XmlClientPart(const std::string& part, long left)
{
    return R"(<ClientPart Name=")" + part + R"(" OffsetLeft=")" + Number(left) +
           R"(" OffsetTop="0" OffsetRight="0" OffsetBottom="0"/>)";
}

inline std::string XmlSubControl(const std::string& name, const std::string& lookList, long offset = 0)
{
    return R"(<SubControl Class="K" Name=")" + name + R"(" XPositionAbs=")" + Number(offset) +
           R"(" XSizeToControl="Self" XSizeAbs="10"><Skin Name="D" LookList=")" + lookList +
           R"("/></SubControl>)"
           "\n";
}

inline SkinSource XmlSource(const XmlSections& s)
{
    std::string skins = "<Document>\n<Colorizers>\n"
                        R"(<Colorizer Name="Ink" ColorType="Solid" Color="0xFF102030"/>)"
                        "\n" +
                        s.colorizers +
                        "</Colorizers>\n<Parts>\n"
                        R"(<Part Name="Knob" Width="8" Height="8" ResizeType="Stretch" ImageFile=")" +
                        ImageFileName +
                        R"(" ImageLocX="0" ImageLocY="0"/>)"
                        "\n"
                        R"(<Part Name="Fill" Width="4" Height="4" ResizeType="Stretch" ColorizerName="Ink"/>)"
                        "\n" +
                        s.parts + "</Parts>\n<Looks>\n" + R"(<Look Name="Plain">)" +
                        XmlClientPart("Fill", 0) + "</Look>\n" + s.looks +
                        "</Looks>\n<LookLists>\n"
                        R"(<LookList Name="Plain" NumLooks="1"><Look Name="Plain" Index="0"/></LookList>)"
                        "\n" +
                        s.lookLists + "</LookLists>\n" +
                        R"(<Skin Name="Main">)"
                        "\n" +
                        XmlSubControl("c", "Plain") + s.mainSkin + "</Skin>\n" + s.skins + "</Document>\n";
    const std::string strings = std::string("<Document>\n") + R"(<StringTable ID="|)" + XmlApplicationName +
                                R"(">)"
                                "\n"
                                R"(<String ID="TITLE"><Locale LCID="9">Shapes</Locale></String>)"
                                "\n" +
                                s.strings + "</StringTable>\n</Document>\n";
    const std::string framework =
        "<Document>\n"
        R"(<StringTable ID="Framework|"><String ID="OK"><Locale LCID="9">OK</Locale>)"
        "</String></StringTable>\n</Document>\n";
    return {{"Skins.xml", skins}, {"StringTables.xml", strings}, {"FrameworkStrings.xml", framework}};
}

inline SkinSource XmlColorizers(long n)
{
    XmlSections s;
    for (long i = 0; i < n; ++i)
        s.colorizers += R"(<Colorizer Name="C)" + Number(i) + R"(" ColorType="Solid" Color="0xFF)" +
                        Hex(static_cast<unsigned long>(i) & 0xFFFFFFu, 6) + "\"/>\n";
    // Made only when the last colorizer was.
    s.parts += R"(<Part Name="LastColour" Width="2" Height="2" ResizeType="Stretch" ColorizerName="C)" +
               Number(n - 1) + "\"/>\n";
    return XmlSource(s);
}

inline SkinSource XmlParts(long n)
{
    XmlSections s;
    for (long i = 0; i < n; ++i)
        s.parts += R"(<Part Name="P)" + Number(i) +
                   R"(" Width="8" Height="8" ResizeType="Stretch" ImageFile=")" + ImageFileName +
                   R"(" ImageLocX=")" + Number(i) + "\" ImageLocY=\"0\"/>\n";
    return XmlSource(s);
}

inline SkinSource XmlLooks(long n)
{
    XmlSections s;
    for (long i = 0; i < n; ++i)
        s.looks += R"(<Look Name="L)" + Number(i) + "\">" + XmlClientPart("Knob", i) + "</Look>\n";
    return XmlSource(s);
}

// The look "Framed" whose non-client list has n docked parts; without a list name the list is
// anonymous, named by its docked parts.
inline SkinSource XmlDockedParts(long n, Offsets offsets, const std::string& listName = "Frame")
{
    XmlSections s;
    s.looks += R"(<Look Name="Framed">)" + XmlClientPart("Fill", 0) + "\n<NonClientParts" +
               (listName.empty() ? std::string() : R"( Name=")" + listName + "\"") + ">\n";
    for (long i = 0; i < n; ++i)
        s.looks += R"(<NonClientPart Name="Knob" OffsetLeft=")" + Number(OffsetOf(offsets, i, n)) + "\"/>\n";
    s.looks += "</NonClientParts></Look>\n";
    return XmlSource(s);
}

// n looks, each with a non-client list of its own.
inline SkinSource XmlNonClientLists(long n)
{
    XmlSections s;
    for (long i = 0; i < n; ++i)
        s.looks += R"(<Look Name="L)" + Number(i) + "\">" + XmlClientPart("Fill", 0) +
                   R"(<NonClientParts Name="F)" + Number(i) + R"("><NonClientPart Name="Knob" OffsetLeft=")" +
                   Number(i) + "\"/></NonClientParts></Look>\n";
    return XmlSource(s);
}

// The look list "Long" of n entries of "Plain", used by a control of the skin "Main".
inline SkinSource XmlLookListEntries(long n)
{
    XmlSections s;
    s.lookLists += R"(<LookList Name="Long" NumLooks=")" + Number(n) + "\">\n";
    for (long i = 0; i < n; ++i)
        s.lookLists += R"(<Look Name="Plain" Index=")" + Number(i) + "\"/>\n";
    s.lookLists += "</LookList>\n";
    s.mainSkin += XmlSubControl("long", "Long");
    return XmlSource(s);
}

// n look lists of one entry; the last is used by a control of the skin "Main".
inline SkinSource XmlLookLists(long n)
{
    XmlSections s;
    for (long i = 0; i < n; ++i)
        s.lookLists += R"(<LookList Name="LL)" + Number(i) +
                       R"(" NumLooks="1"><Look Name="Plain" Index="0"/>)"
                       "</LookList>\n";
    s.mainSkin += XmlSubControl("last", "LL" + Number(n - 1));
    return XmlSource(s);
}

// The skin "Main" with n more top-level controls.
inline SkinSource XmlWideSkin(long n)
{
    XmlSections s;
    for (long i = 0; i < n; ++i)
        s.mainSkin += XmlSubControl("c" + Number(i), "Plain", i);
    return XmlSource(s);
}

// A control of the skin "Main" holding a chain of n controls, each inside the one before.
inline SkinSource XmlDeepSkin(long n)
{
    XmlSections s;
    for (long i = 0; i < n; ++i)
        s.mainSkin += R"(<SubControl Class="K" Name="c)" + Number(i) +
                      R"("><Skin Name="D" LookList="Plain"/>)"
                      "\n";
    for (long i = 0; i < n; ++i)
        s.mainSkin += "</SubControl>";
    s.mainSkin += "\n";
    return XmlSource(s);
}

// n more top-level skins, each with one control.
inline SkinSource XmlSkins(long n)
{
    XmlSections s;
    for (long i = 0; i < n; ++i)
        s.skins += R"(<Skin Name="S)" + Number(i) + "\">" + XmlSubControl("c", "Plain") + "</Skin>\n";
    return XmlSource(s);
}

// The application's string table with n more entries.
inline SkinSource XmlStrings(long n)
{
    XmlSections s;
    for (long i = 0; i < n; ++i)
        s.strings += R"(<String ID="XML_STRING_)" + Number(i) + R"("><Locale LCID="9">text )" + Number(i) +
                     "</Locale></String>\n";
    return XmlSource(s);
}

// One entry of the application's string table in n languages.
inline SkinSource XmlStringLocales(long n)
{
    XmlSections s;
    s.strings += R"(<String ID="MANY">)"
                 "\n";
    for (long i = 0; i < n; ++i)
        s.strings += R"(<Locale LCID=")" + Number(i + 1) + "\">t" + Number(i) + "</Locale>\n";
    s.strings += "</String>\n";
    return XmlSource(s);
}
} // namespace SkinShapes
