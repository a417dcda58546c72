/*
 * Checks the MIDI port names against expected texts. A table feeds one parameterised test with
 * product, manufacturer, jack text and port number, covering jack texts that are kept, jack texts
 * that get the device name in front, and the fallbacks for empty texts. A plain test covers
 * cleaning, normalising and the numbered form.
 */
#include "Device/Streaming/Usb/Descriptors/DescriptorTestSupport.h"
#include "Device/Streaming/Usb/Descriptors/MidiPortNames.h"

namespace
{
struct CompositeCase
{
    // Becomes part of the test's name, so it must be unique in the table and hold just letters,
    // digits and underscores.
    const char* name;
    std::u16string product;
    std::u16string manufacturer;
    std::u16string jack;
    // Counted from 0, while the texts count from 1: port 2 gives "Port 3".
    ULONG port;
    std::u16string expected;
};

class CompositeTable : public DescriptorTest, public ::testing::WithParamInterface<CompositeCase>
{
};

TEST_P(CompositeTable, KeepsAJackTextThatAlreadyNamesTheDevice)
{
    const CompositeCase& c = GetParam();
    EXPECT_EQ(TakeText(descriptors::CompositeMidiPortName(c.product.c_str(), c.manufacturer.c_str(),
                                                          c.jack.c_str(), c.port)),
              c.expected);
}

// In UnderscoreAndCaseStillMatch the product normalises to "vantor 8" and the jack to "vantor
// 8-a"; the dash ends the name, so the jack's own text comes back with its case unchanged.
INSTANTIATE_TEST_SUITE_P(
    Names, CompositeTable,
    ::testing::Values(
        CompositeCase{"ProductThenSpace", u"VANTOR 8", u"Quenmark", u"VANTOR 8 MIDI", 0, u"VANTOR 8 MIDI"},
        CompositeCase{"ProductAlone", u"VANTOR 8", u"Quenmark", u"VANTOR 8", 0, u"VANTOR 8"},
        CompositeCase{"OtherTextIsPrefixed", u"VANTOR 8", u"Quenmark", u"DIN Out", 0, u"VANTOR 8 DIN Out"},
        CompositeCase{"NoJackText", u"VANTOR 8", u"Quenmark", u"", 2, u"VANTOR 8 Port 3"},
        CompositeCase{"UnderscoreAndCaseStillMatch", u"Vantor_8", u"Quenmark", u"VANTOR 8-A", 0,
                      u"VANTOR 8-A"},
        CompositeCase{"PrefixInsideAWordDoesNotCount", u"VANTOR 8", u"Quenmark", u"VANTOR 88", 0,
                      u"VANTOR 8 VANTOR 88"},
        CompositeCase{"EveryDelimiter", u"Box", u"", u"Box:1", 0, u"Box:1"},
        CompositeCase{"Bracket", u"Box", u"", u"Box[1]", 0, u"Box[1]"},
        CompositeCase{"Paren", u"Box", u"", u"Box(1)", 0, u"Box(1)"},
        CompositeCase{"Slash", u"Box", u"", u"Box/1", 0, u"Box/1"},
        CompositeCase{"MakerAndProduct", u"Box", u"Maker", u"Maker Box 2", 0, u"Maker Box 2"},
        CompositeCase{"WhiteSpaceIsCleaned", u"  My\t\tBox ", u"", u" In \n Port  ", 0, u"My Box In Port"},
        CompositeCase{"NoProductTakesTheMaker", u"", u"Maker", u"Out", 0, u"Maker Out"},
        CompositeCase{"NoTextsAtAll", u"", u"", u"", 0, u"USB MIDI Device Port 1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DescriptorTest, CleaningAndNormalising)
{
    EXPECT_EQ(TakeText(descriptors::CleanText(u"  A_b \t C  ", false)), u"A_b C");
    EXPECT_EQ(TakeText(descriptors::CleanText(u"  A_b \t C  ", true)), u"a b c");
    EXPECT_EQ(TakeText(descriptors::NumberedMidiPortName(1, 0, u"VANTOR 8")), u"MIDIIN1 (VANTOR 8)");
}
} // namespace
