// The console's completeness test and Tab completion search.
#include <gtest/gtest.h>

#include <string>

#include "interp_fixture.h"
#include "py/objmodule.h"
#include "py/repl.h"
#include "py/runtime.h"
#include "py/tavprint.h"

namespace {

TEST(ReplContinue, StatementsThatNeedMoreLines) {
    struct Case {
        const char *input;
        bool more;
    };
    const Case cases[] = {
        {"", false},
        {"x = 1", false},
        {"if x:", true},
        {"if x: pass", true},  // a compound statement ends with an empty line
        {"ifx = 1", false},
        {"if(x):", true},
        {"for i in y:", true},
        {"while True:", true},
        {"try:", true},
        {"with f:", true},
        {"def", true},
        {"class A:", true},
        {"async def f():", true},
        {"@decorator", true},
        {"definition = 3", false},
        {"x = (1,", true},
        {"x = [1,", true},
        {"x = {1:", true},
        {"x = (1)", false},
        {"x = )", false},
        {"(\n", true},
        {"'''abc", true},
        {"\"\"\"abc", true},
        {"'''\n", true},
        {"'''abc'''", false},
        {"s = '''a'b'''", false},
        {"s = \"\"\"a\"b\"\"\"", false},
        {"x = '('", false},
        {"x = 'abc", false},
        {"f('(", false},
        {"s = '\\''", false},
        {"s = 'a\\\\'", false},
        {"s = \"'\"", false},
        {"s = '\"'", false},
        {"x = 1 + \\", true},
        {"if x:\n    y\n", false},
        {"if x:\n    y", true},
        {"x = [\n1,\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(tav_repl_continue_with_input(c.input), c.more);
    }
}

void append(void *data, const char *s, size_t n) { static_cast<std::string *>(data)->append(s, n); }

class ReplCompleteTest : public velmora_test::InterpTest {
  protected:
    std::string listing;
    tav_print_t print = {&listing, append};
    static void define(const char *name, tav_obj_t value = tav_const_none) {
        tav_store_global(qstr_from_str(name), value);
    }
    // The completion of text, or "<list>" when names were listed, or "" for nothing.
    std::string complete(const std::string &text) {
        const char *compl_str = nullptr;
        int n = tav_repl_autocomplete(text.data(), text.size(), &print, &compl_str);
        if (n < 0) {
            return "<list>";
        }
        return std::string(compl_str == nullptr ? "" : compl_str, (size_t)n);
    }
};

TEST_F(ReplCompleteTest, CompletionsOfAWord) {
    define("velmo_alpha");
    define("velmo_beta1");
    define("velmo_beta2");
    define("d", tav_obj_new_dict(0));
    struct Case {
        const char *text;
        const char *completion;
    };
    const Case cases[] = {
        {"velmo_a", "lpha"},            // one match
        {"velmo_b", "eta"},             // the common prefix of two
        {"x = (velmo_a", "lpha"},       // the word after a bracket
        {"velmo_alpha", ""},            // complete already
        {"velmo_z", ""},                // no match
        {"d.ke", "ys"},                 // an attribute of a global
        {"d.po", "p"},                  // pop and popitem
        {"nosuch.x", ""},               // an unknown segment
        {"velmo_alpha.zz", ""},         // None has no such attribute
        {"impo", "rt "},                // the keyword at the start of the line
        {"i", "mport "},
        {"import", " "},
        {"x = impo", ""},               // not at the start
        {"import co", "llections"},     // module names after import
        {"import zzz", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(complete(c.text), c.completion);
        EXPECT_EQ(listing, "");
    }
}

TEST_F(ReplCompleteTest, UnderscoreNamesNeedAPrefix) {
    define("_hidden");
    define("shown");
    EXPECT_EQ(complete(""), "shown");  // _hidden and the module's own __ names are left out
    EXPECT_EQ(complete("x = "), "shown");
    EXPECT_EQ(complete("_h"), "idden");
    EXPECT_EQ(complete("_"), "<list>");
    // Every module has __class__ and __dict__ besides its globals.
    EXPECT_EQ(listing, "\n__class__       __name__        __dict__        _hidden\n");
}

TEST_F(ReplCompleteTest, ListingInColumns) {
    // Created in this order, so numbered and listed in this order.
    define("velmo_aa");         // 8 bytes
    define("velmo_bbbbbbbbb");  // 15: the next gap would be 1, so it is 17
    define("velmo_c");
    define("velmo_dddddddd");  // 14: does not fit in the line any more
    define("velmo_e");         // after 14 columns the gap is 2
    EXPECT_EQ(complete("velmo_"), "<list>");
    EXPECT_EQ(listing, "\nvelmo_aa" + std::string(8, ' ') + "velmo_bbbbbbbbb" + std::string(17, ' ') +
                           "velmo_c\nvelmo_dddddddd  velmo_e\n");
}

TEST_F(ReplCompleteTest, FourNamesOfTwelveFillALine) {
    for (int i = 1; i <= 6; i++) {
        define(("velmo_name_" + std::to_string(i)).c_str());
    }
    EXPECT_EQ(complete("velmo_n"), "ame_");
    EXPECT_EQ(complete("velmo_name_"), "<list>");
    const std::string gap(4, ' ');
    EXPECT_EQ(listing, "\nvelmo_name_1" + gap + "velmo_name_2" + gap + "velmo_name_3" + gap + "velmo_name_4" +
                           "\nvelmo_name_5" + gap + "velmo_name_6\n");
}

TEST_F(ReplCompleteTest, ModuleNamesAfterImport) {
    EXPECT_EQ(complete("import "), "<list>");
    // Every built-in module but the ones whose names start with "_".
    EXPECT_NE(listing.find("sys"), std::string::npos);
    EXPECT_NE(listing.find("collections"), std::string::npos);
    EXPECT_EQ(listing.find("__main__"), std::string::npos);
    EXPECT_EQ(listing.back(), '\n');
}

}  // namespace
