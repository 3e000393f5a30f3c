/*
 * Table-driven test of parseLegacyArguments on semicolon-separated text: the first field sets
 * SilentStart and the second sets MaintenanceRun.
 */
#include "app/legacyarguments.h"

#include <gtest/gtest.h>

TEST(LegacyArguments, Table)
{
    struct Case {
        const char *text;
        bool silent;
        bool maintenance;
    };
    // The rows show that fields are trimmed and compared case-insensitively, that any nonzero
    // number counts as true ("-1", "2.5", "&H1"), that empty, unreadable or missing fields count
    // as false (including "nan" and "inf"), and that a third field is ignored.
    const Case cases[] = {
        {"", false, false},
        {"   ", false, false},
        {"True;True", true, true},
        {"true;TRUE", true, true},
        {" True ; True ", true, true},
        {"True", true, false},
        {"False;True", false, true},
        {"maybe;True", false, true},
        {"True;maybe", true, false},
        {"1;0", true, false},
        {"-1;2.5", true, true},
        {"0;0", false, false},
        {"&H1;&H0", true, false},
        {";True", false, true},
        {"True;True;True", true, true},
        {"nan;inf", false, false},
    };
    for (const Case &c : cases) {
        const dc::LegacyFlags flags = dc::parseLegacyArguments(QString::fromUtf8(c.text));
        EXPECT_EQ(flags.SilentStart, c.silent) << '"' << c.text << '"';
        EXPECT_EQ(flags.MaintenanceRun, c.maintenance) << '"' << c.text << '"';
    }
}
