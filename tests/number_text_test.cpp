/*
 * Checks that number_text writes a double as a whole number with a blank or minus sign in front,
 * halves going to the even neighbour: 72.5 becomes 72 and 187.5 becomes 188.
 */
#include "number_text.h"

#include <gtest/gtest.h>

TEST(NumberText, SignDigitsAndRounding) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0,        " 0"      },
        {2,        " 2"      },
        {-5,       "-5"      },
        {12345,    " 12345"  },
        {9999999,  " 9999999"},
        {-9999999, "-9999999"},
        {187.5,    " 188"    },
        {72.5,     " 72"     },
        {-2.5,     "-2"      },
        {3.5,      " 4"      },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(number_text(c.value), c.text) << "value " << c.value;
    }
}
