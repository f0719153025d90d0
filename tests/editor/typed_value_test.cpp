// Typed values and the value texts: the parser's examples, the one-gesture send to a real plug-in
// instance, and the formatters whose texts a user can type back unchanged.

#include "editor/typed_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "control_rig.h"
#include "editor/formatters.h"
#include "editor/gain_displays.h"
#include "editor/output_knob_control.h"
#include "editor/value_controls.h"
#include "support/plugin_sandbox.h"

namespace {

// Registered during static initialisation, ahead of the tests, because each Rig below holds a real
// plug-in instance.
static auto* const sandbox = addPluginSandbox();

using namespace controltest;
using sorvolith::controls::parseTypedValue;
using sorvolith::controls::typed_value::sendTypedValue;

// U+2212, the typographic minus, which is three bytes in UTF-8. The signed texts use it, so the
// parser has to accept it as well as the hyphen.
const std::string kMinus = "\u2212";

TEST(ParseTypedValue, ReadsTheFirstNumberWithSignUnitsAndCommas) {
    struct Case {
        std::string text;
        std::optional<double> expected;
    };
    // The parser skips blanks, takes at most one sign, skips blanks again and then reads digits
    // with a point or comma as the decimal mark. At least one digit is required on either side of
    // the mark. Reading stops at the first character that doesn't fit, so "5.x7" gives 5 and "2 3"
    // gives 2.
    const Case cases[] = {
        {"  +3.5 dB", 3.5},
        {"3,5", 3.5},
        {".5", 0.5},
        {",5", 0.5},
        {kMinus + "2", -2.0},
        {"- 2", -2.0},
        {kMinus + " 2", -2.0},
        {"12abc", 12.0},
        {"5.", 5.0},
        {"5,a", 5.0},
        {"5.x7", 5.0},
        {"1.25", 1.25},
        {"007", 7.0},
        {"\t\n\v\f\r 7", 7.0},
        {"-0.04 dB", -0.04},
        {"2 3", 2.0},
        {kMinus + "20.0 dB", -20.0},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"-", std::nullopt},
        {kMinus, std::nullopt},
        {".", std::nullopt},
        {"+.a", std::nullopt},
        {"+-3", std::nullopt},       // one sign only
        {"--3", std::nullopt},       //
        {"\xE2\x88", std::nullopt},  // a cut-off minus sign is no sign
        {"dB 3", std::nullopt},      // nothing before the number but blanks and a sign
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        // The range is wide enough that clamping can't change any of these values.
        const std::optional<double> v = parseTypedValue(c.text, -1e9, 1e9);
        // Asserted, because the comparison below dereferences the expected value whenever a number
        // was read.
        ASSERT_EQ(v.has_value(), c.expected.has_value());
        if (v) {
            EXPECT_DOUBLE_EQ(*v, *c.expected);
        }
    }
}

// Clamping sees the signed number, so "-100" ends at -24. With the range -60 to -6, a plain "5" is
// not read as -5 but stops at the upper end, -6.
TEST(ParseTypedValue, ClampsToTheRangeAfterTheSign) {
    EXPECT_DOUBLE_EQ(*parseTypedValue("100", -24.0, 24.0), 24.0);
    EXPECT_DOUBLE_EQ(*parseTypedValue("-100", -24.0, 24.0), -24.0);
    EXPECT_DOUBLE_EQ(*parseTypedValue(kMinus + "100", -24.0, 24.0), -24.0);
    // The k is ignored like any other trailing text and doesn't multiply.
    EXPECT_DOUBLE_EQ(*parseTypedValue("2k", -24.0, 24.0), 2.0);
    EXPECT_DOUBLE_EQ(*parseTypedValue("5", -60.0, -6.0), -6.0);
    // These 26 digits don't fit a 64-bit integer, yet the result must still be the upper limit.
    EXPECT_DOUBLE_EQ(*parseTypedValue("99999999999999999999999999", 0.0, 12.0), 12.0);
    EXPECT_FALSE(parseTypedValue("x", -24.0, 24.0).has_value());
}

TEST(Formatters, SignedRangeAndRideTexts) {
    using namespace sorvoautomixer::plugin;
    struct Case {
        double v;
        std::string signedDb, rangeDb, rideDb;
    };
    // All three round to one decimal but treat zero and signs differently. For -0.04 the signed
    // text drops the sign, the range text keeps it as "-0.0" with a plain hyphen, and the ride
    // text says "off". Ride shows a number only once it rounds above zero: 0.04 is "off", 0.05 is
    // "0.1 dB".
    const Case cases[] = {
        {3.5, "+3.5 dB", "3.5 dB", "3.5 dB"},
        {-20.0, kMinus + "20.0 dB", "-20.0 dB", "off"},
        {0.04, "0.0 dB", "0.0 dB", "off"},
        {-0.04, "0.0 dB", "-0.0 dB", "off"},
        {-0.049, "0.0 dB", "-0.0 dB", "off"},
        {0.05, "+0.1 dB", "0.1 dB", "0.1 dB"},
        {0.0, "0.0 dB", "0.0 dB", "off"},
        {0.1, "+0.1 dB", "0.1 dB", "0.1 dB"},
        {10.0, "+10.0 dB", "10.0 dB", "10.0 dB"},
        {12.0, "+12.0 dB", "12.0 dB", "12.0 dB"},
        {-0.1, kMinus + "0.1 dB", "-0.1 dB", "off"},
        {-60.0, kMinus + "60.0 dB", "-60.0 dB", "off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(formatSignedDb(c.v), c.signedDb);
        EXPECT_EQ(formatRangeDb(c.v), c.rangeDb);
        EXPECT_EQ(formatRideDb(c.v), c.rideDb);
    }
}

TEST(Formatters, OutputBubbleAndStripGainTexts) {
    struct Case {
        double v;
        std::string bubble, strip;
    };
    // Both follow the signed rule, with a plus, the long minus and an unsigned zero, but the strip
    // text leaves out the unit. gainNumber takes a float, so 3.2 arrives slightly off and must
    // still print as +3.2.
    const Case cases[] = {
        {0.0, "0.0 dB", "0.0"},
        {0.04, "0.0 dB", "0.0"},
        {-0.04, "0.0 dB", "0.0"},
        {3.5, "+3.5 dB", "+3.5"},
        {-0.1, kMinus + "0.1 dB", kMinus + "0.1"},
        {3.2, "+3.2 dB", "+3.2"},
        {-6.0, kMinus + "6.0 dB", kMinus + "6.0"},
        {-24.0, kMinus + "24.0 dB", kMinus + "24.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(sorvolith::controls::OutputKnobControl::bubbleValueText(c.v), c.bubble);
        EXPECT_EQ(GroupStripsControl::gainNumber(static_cast<float>(c.v)), c.strip);
    }
}

TEST(Formatters, EveryFormattedTextReadsBackAsItsValue) {
    using namespace sorvoautomixer::plugin;
    // Each value has at most one decimal, so formatting loses nothing and the way back can be
    // checked to 1e-9. The negative ones cover both minus characters.
    for (double v : {-24.0, -12.3, -0.1, 0.0, 0.1, 3.5, 24.0}) {
        SCOPED_TRACE(v);
        EXPECT_NEAR(*parseTypedValue(formatSignedDb(v), -24.0, 24.0), v, 1e-9);
        EXPECT_NEAR(*parseTypedValue(formatRangeDb(v), -24.0, 24.0), v, 1e-9);
    }
    EXPECT_FALSE(parseTypedValue(formatRideDb(0.0), 0.0, 12.0).has_value());  // "off" is no number
}

class SendTypedValue : public ::testing::Test {
protected:
    Rig rig;
    // Two controls share kOutput and one has kInput, so a test can see that a send reaches every
    // control of its parameter and leaves the others alone. They must follow rig, which their
    // initialisers use.
    ValueTextControl* text = rig.attach(new ValueTextControl(IRECT(450, 308, 530, 326), kOutput, DEFAULT_TEXT,
                                                             DEFAULT_TEXT, sorvoautomixer::plugin::formatSignedDb));
    ValueTextControl* other = rig.attach(new ValueTextControl(IRECT(14, 336, 94, 360), kOutput, DEFAULT_TEXT,
                                                              DEFAULT_TEXT, sorvoautomixer::plugin::formatSignedDb));
    ValueTextControl* input = rig.attach(new ValueTextControl(IRECT(14, 306, 94, 330), kInput, DEFAULT_TEXT,
                                                              DEFAULT_TEXT, sorvoautomixer::plugin::formatSignedDb));
};

TEST_F(SendTypedValue, OneGestureThenEveryControlOfTheParameterFollows) {
    ASSERT_TRUE(sendTypedValue(*text, kOutput, "  +3.5 dB"));
    // perform builds the expected middle part, index and normalised value, from the plug-in's own
    // parameter, so the test doesn't repeat the range of kOutput.
    EXPECT_EQ(rig.host.take(), "b9 " + perform(rig.plug, kOutput, 3.5) + " e9");
    EXPECT_DOUBLE_EQ(rig.value(kOutput), 3.5);
    const double n = rig.plug.GetParam(kOutput)->GetNormalized();
    EXPECT_DOUBLE_EQ(text->GetValue(), n);
    // Only text was passed to sendTypedValue, so this control has to be updated through their
    // shared parameter.
    EXPECT_DOUBLE_EQ(other->GetValue(), n);
    EXPECT_DOUBLE_EQ(input->GetValue(), rig.plug.GetParam(kInput)->GetNormalized());  // another parameter
}

TEST_F(SendTypedValue, ClampsOutOfRangeAndSnapsSteppedParameters) {
    ASSERT_TRUE(sendTypedValue(*text, kOutput, "100"));
    EXPECT_EQ(rig.host.take(), "b9 p9=1.0000 e9");
    ASSERT_TRUE(sendTypedValue(*text, kOutput, (kMinus + "100 dB").c_str()));
    EXPECT_EQ(rig.host.take(), "b9 p9=0.0000 e9");
    // The index argument picks the parameter, not the control: text is bound to kOutput, but the
    // value goes to kRide and stops at its lower end.
    ASSERT_TRUE(sendTypedValue(*text, kRide, "-5"));
    EXPECT_EQ(rig.host.take(), "b5 p5=0.0000 e5");
    // Group is a stepped list of four: 2.5 goes up to D, 1.4 down to B.
    ASSERT_TRUE(sendTypedValue(*text, kGroup, "2.5"));
    // Four entries normalise as index / 3: 2.5 becomes 3 and sends 1.0000, 1.4 becomes 1 and sends
    // 0.3333.
    EXPECT_EQ(rig.host.take(), "b2 p2=1.0000 e2");
    ASSERT_TRUE(sendTypedValue(*text, kGroup, "1.4"));
    EXPECT_EQ(rig.host.take(), "b2 p2=0.3333 e2");
    EXPECT_DOUBLE_EQ(rig.value(kGroup), 1.0);
}

TEST_F(SendTypedValue, NothingIsSentWithoutANumberOrAParameter) {
    // Starts from 2 dB so that an unwanted write of zero would show. The take() after it empties
    // the host log, so the check at the end covers only the rejected sends.
    rig.set(kOutput, 2.0);
    rig.host.take();
    const double before = text->GetValue();
    for (const char* t : {"", "abc", "-", ".", "off", "+.a"}) {
        SCOPED_TRACE(t);
        EXPECT_FALSE(sendTypedValue(*text, kOutput, t));
    }
    EXPECT_FALSE(sendTypedValue(*text, kOutput, nullptr));
    EXPECT_FALSE(sendTypedValue(*text, -1, "3"));
    // Valid indices end at kNumParams - 1, so this is the first one past the end, as -1 is the
    // first below the start.
    EXPECT_FALSE(sendTypedValue(*text, kNumParams, "3"));
    EXPECT_EQ(rig.host.take(), "");
    EXPECT_DOUBLE_EQ(rig.value(kOutput), 2.0);
    EXPECT_DOUBLE_EQ(text->GetValue(), before);
}

}  // namespace
